#pragma once
// What both engines share: the records read from a row, and the rule that settles a job once
// its actions end. The engines keep their own SQL; they only agree on the column order named
// here. A row is anything with text(column), integer(column) and is_null(column).

#include "store/store.h"

#include <string>
#include <string_view>

namespace zub::store {

// A job's status and error after one of its actions ended; a finished pack makes the pet
// its user's current pet.
struct JobSettlement {
    JobStatus status;
    std::string error;
    bool makes_current_pet;
};
JobSettlement settle_job(int64_t total, int64_t completed, int64_t failed, std::string_view first_error);

// picture, preview, key, label, upload_id, created_at
template<typename Row>
CandidateRecord candidate_from(Row const& row, int first = 0)
{
    return CandidateRecord { row.text(first), row.text(first + 1), row.text(first + 2), row.text(first + 3), row.text(first + 4),
        row.integer(first + 5) };
}

// id, current_pet_id
template<typename Row>
UserRecord user_from(Row const& row, int first = 0)
{
    UserRecord user { row.text(first), {} };
    if (!row.is_null(first + 1))
        user.current_pet_id = row.text(first + 1);
    return user;
}

// id, user_id, name, picture, created_at, updated_at
template<typename Row>
PetRecord pet_from(Row const& row, int first = 0)
{
    return PetRecord { row.text(first), row.text(first + 1), row.text(first + 2), row.text(first + 3), row.integer(first + 4),
        row.integer(first + 5) };
}

// key, status, video, poster, duration_ms, error, sheet, sheet_layout
template<typename Row>
ActionRecord action_from(Row const& row, int first = 0)
{
    return ActionRecord { row.text(first), action_status_of(row.text(first + 1)), row.text(first + 2), row.text(first + 3),
        static_cast<int>(row.integer(first + 4)), row.text(first + 5), row.text(first + 6), row.text(first + 7) };
}

inline constexpr int job_columns = 13;

// id, pet_id, run_id, user_id, package_key, picture, status, total, completed, failed, error,
// created_at, updated_at; without its actions
template<typename Row>
JobRecord job_from(Row const& row, int first = 0)
{
    return JobRecord {
        .id = row.text(first),
        .pet_id = row.text(first + 1),
        .run_id = row.text(first + 2),
        .user_id = row.text(first + 3),
        .package_key = row.text(first + 4),
        .picture = row.text(first + 5),
        .status = job_status_of(row.text(first + 6)),
        .total = static_cast<int>(row.integer(first + 7)),
        .completed = static_cast<int>(row.integer(first + 8)),
        .failed = static_cast<int>(row.integer(first + 9)),
        .error = row.text(first + 10),
        .created_at = row.integer(first + 11),
        .updated_at = row.integer(first + 12),
        .actions = {},
    };
}

}
