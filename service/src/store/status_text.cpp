/*
 * Turns action and job statuses into words and back, and works out a job's status from its counts.
 * Both directions search the same two tables, so a word written by to_text reads back as the same
 * status. Settling a job depends only on the counts and error text passed in; it reads no store
 * and changes nothing.
 */
#include "store/rows.h"

#include <algorithm>
#include <array>
#include <utility>

namespace zub::store {

namespace {

// Needs a row for every ActionStatus, because name_of dereferences the search result without
// comparing it with the end.
constexpr std::array<std::pair<ActionStatus, std::string_view>, 4> action_names { {
    { ActionStatus::Queued, "queued" },
    { ActionStatus::Running, "running" },
    { ActionStatus::Succeeded, "succeeded" },
    { ActionStatus::Failed, "failed" },
} };

constexpr std::array<std::pair<JobStatus, std::string_view>, 5> job_names { {
    { JobStatus::Queued, "queued" },
    { JobStatus::Running, "running" },
    { JobStatus::Succeeded, "succeeded" },
    { JobStatus::Partial, "partial" },
    { JobStatus::Failed, "failed" },
} };

template<typename Table, typename Value>
std::string_view name_of(Table const& table, Value value)
{
    return std::ranges::find(table, value, &Table::value_type::first)->second;
}

template<typename Value, typename Table>
std::optional<Value> value_of(Table const& table, std::string_view name)
{
    auto it = std::ranges::find(table, name, &Table::value_type::second);
    if (it == table.end())
        return std::nullopt;
    return it->first;
}

}

std::string_view to_text(ActionStatus status) { return name_of(action_names, status); }
std::string_view to_text(JobStatus status) { return name_of(job_names, status); }
std::optional<ActionStatus> action_status_from_text(std::string_view text) { return value_of<ActionStatus>(action_names, text); }
std::optional<JobStatus> job_status_from_text(std::string_view text) { return value_of<JobStatus>(job_names, text); }
ActionStatus action_status_of(std::string_view text) { return action_status_from_text(text).value_or(ActionStatus::Failed); }
JobStatus job_status_of(std::string_view text) { return job_status_from_text(text).value_or(JobStatus::Failed); }

}

namespace zub::store {

JobSettlement settle_job(int64_t total, int64_t completed, int64_t failed, std::string_view first_error)
{
    // With a total of 5, 3 completed and 1 failed is still Running; 3 and 2 settles as Partial.
    if (completed + failed < total)
        return { JobStatus::Running, {}, false };
    // Must come after the running check, or one early failure out of 5 would already settle the
    // job as Failed.
    if (completed == 0)
        return { JobStatus::Failed, "every action failed to render: " + std::string(first_error), false };
    return { failed > 0 ? JobStatus::Partial : JobStatus::Succeeded, {}, true };
}

}
