#pragma once
// The state file's text, written and read the fast way where it is plain: strings that
// need no escapes, integers as they are, each member once. Nearly every file is, and a
// picture of megabytes then goes through without the JSON library's per-character work.
// Any other text goes to the library (state_record.h), which has the final word.

#include "result.h"
#include "state_record.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zub {

// Reads a record from the text of a state file: the same rules, plus the
// file's own (no byte-order mark, no duplicate members, nothing after the value).
Expected<SavedPetState> saved_pet_state_from_file_text(std::string_view);

// The exact text the state file holds. Fails only for strings that are not
// valid UTF-8, which the file must never contain.
Expected<std::string> state_file_text(SavedPetState const&);

// The file text in three pieces. The picture, by far the largest part, stays
// where it is in the record and goes to the file from there: building one
// text of several megabytes first would cost more than writing the file.
struct FileText {
    std::string head;
    std::string_view picture;
    std::string tail;
};

Expected<FileText> file_text(SavedPetState const&);

// The record, when the text has the usual shape of a state file; nothing otherwise,
// errors included (the library then reads the text and names the error).
std::optional<SavedPetState> read_plain_state_text(std::string_view);

// Where the picture's string begins in a text that starts the usual way, even when the
// text ends before the string does.
std::optional<size_t> plain_picture_offset(std::string_view text);

// How many leading bytes of the text a JSON string holds as they are.
size_t plain_text_length(std::string_view);

}
