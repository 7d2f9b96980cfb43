#pragma once
// The record's fields, in their declared order. Every reader and writer of the record
// (state_record.cpp, state_text.cpp) walks this one table, so the order and the types
// live in a single place.

#include "state_record.h"

#include <array>
#include <string_view>
#include <utility>
#include <variant>

namespace zub::state_fields {

using TextField = std::string SavedPetState::*;
using NumberField = int32_t SavedPetState::*;
using PictureField = std::optional<std::string> SavedPetState::*;
using StampField = uint64_t SavedPetState::*;

struct Field {
    std::string_view name;
    std::variant<TextField, NumberField, PictureField, StampField> member;
};

inline constexpr std::array<Field, 8> fields { {
    { "name", &SavedPetState::name },
    { "mode", &SavedPetState::mode },
    { "x", &SavedPetState::x },
    { "y", &SavedPetState::y },
    { "mood", &SavedPetState::mood },
    { "intimacy", &SavedPetState::intimacy },
    { "customPetImage", &SavedPetState::customPetImage },
    { "savedAt", &SavedPetState::savedAt },
} };

// Only the picture may be missing; it then means "no picture".
inline bool is_optional(Field const& field)
{
    return std::holds_alternative<PictureField>(field.member);
}

template<typename Visitor>
void visit_field(Field const& field, Visitor&& visitor)
{
    std::visit(std::forward<Visitor>(visitor), field.member);
}

}
