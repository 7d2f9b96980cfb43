#pragma once
// The service's records (users, pets, candidates, jobs and their actions) behind one narrow
// interface. SQLite is the embedded engine; a shared engine for several service processes
// can sit behind the same calls: claiming an action holds a lease, and finishing one updates
// its job's counts and status in the same transaction.

#include "result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zub::store {

using Millis = int64_t; // wall-clock milliseconds since 1970

enum class ActionStatus { Queued, Running, Succeeded, Failed };
enum class JobStatus { Queued, Running, Succeeded, Partial, Failed };

std::string_view to_text(ActionStatus);
std::string_view to_text(JobStatus);
std::optional<ActionStatus> action_status_from_text(std::string_view);
std::optional<JobStatus> job_status_from_text(std::string_view);
// A status read back from an engine's rows; a text no engine writes reads as failed.
ActionStatus action_status_of(std::string_view);
JobStatus job_status_of(std::string_view);

// Media are named by the files' own names under the media folder ("<hash>.png").
struct CandidateRecord {
    std::string picture;
    std::string preview;
    std::string key;
    std::string label;
    std::string upload_id; // the pet id the upload came with
    Millis created_at { 0 };
};

struct UserRecord {
    std::string id;
    std::optional<std::string> current_pet_id;
};

struct PetRecord {
    std::string id;
    std::string user_id;
    std::string name;
    std::string picture; // the candidate picture it was made from
    Millis created_at { 0 };
    Millis updated_at { 0 };
};

struct ActionRecord {
    std::string key;
    ActionStatus status { ActionStatus::Queued };
    std::string video;  // empty until rendered
    std::string poster;
    int duration_ms { 0 };
    std::string error;
    std::string sheet;        // the frames laid out on one picture; empty for clips made before sheets
    std::string sheet_layout; // JSON: how the sheet's cells make the clip
};

struct JobRecord {
    std::string id;
    std::string pet_id;
    std::string run_id;
    std::string user_id;
    std::string package_key;
    std::string picture;
    JobStatus status { JobStatus::Queued };
    int total { 0 };
    int completed { 0 };
    int failed { 0 };
    std::string error;
    Millis created_at { 0 };
    Millis updated_at { 0 };
    std::vector<ActionRecord> actions; // in package order
};

struct NewJob {
    std::string id;
    std::string pet_id;
    std::string run_id;
    std::string user_id;
    std::string pet_name;
    std::string package_key;
    std::string picture;
    std::vector<std::string> action_keys;
    Millis now { 0 };
};

enum class AddJobResult { Added, QueueFull };

struct ClaimedAction {
    std::string job_id;
    std::string key;
    std::string picture;
};

struct ActionOutcome {
    bool succeeded { false };
    std::string video;
    std::string poster;
    int duration_ms { 0 };
    std::string error;
    std::string sheet;
    std::string sheet_layout;
};

// What GET /api/health reports about the queue.
struct QueueDepth {
    int waiting_jobs { 0 };
    int queued_actions { 0 };
    int running_actions { 0 };
};

// A pet with the newest pack that finished for it ("succeeded" or "partial"), if any.
struct PetPack {
    PetRecord pet;
    std::optional<JobRecord> pack;
};

class Store {
public:
    virtual ~Store() = default;

    virtual Status add_candidates(std::span<CandidateRecord const>) = 0;
    virtual Expected<std::optional<CandidateRecord>> find_candidate(std::string_view picture) = 0;

    // Creates or renames the pet and queues the job with one queued action per key,
    // unless max_waiting jobs are already waiting to start.
    virtual Expected<AddJobResult> add_job(NewJob const&, int max_waiting) = 0;
    virtual Expected<std::optional<JobRecord>> find_job(std::string_view id) = 0;

    // The next queued action of the oldest job that has one, now running until lease_until.
    virtual Expected<std::optional<ClaimedAction>> claim_action(Millis now, Millis lease_until) = 0;
    // Records a running action's outcome and updates its job; a job whose last action ends
    // becomes "succeeded", "partial" or "failed", and a finished pack becomes the current pet
    // of the job's user. An action that is no longer running (its lease was taken back) is left alone.
    virtual Status finish_action(std::string_view job_id, std::string_view key, ActionOutcome const&, Millis now) = 0;
    // Puts running actions whose lease ends before `before` back in the queue; their count.
    virtual Expected<int> requeue_actions(Millis before) = 0;
    // Extends the lease of an action this process still holds; false once it holds it no longer.
    virtual Expected<bool> renew_lease(std::string_view job_id, std::string_view key, Millis lease_until) = 0;
    // True when other processes claim actions from the same store, so a running action found
    // at start may be theirs rather than left over from this process's last run.
    virtual bool is_shared() const = 0;
    // Answers only while the store is reachable.
    virtual Expected<QueueDepth> queue_depth() = 0;

    virtual Expected<std::optional<UserRecord>> find_user(std::string_view id) = 0;
    virtual Expected<std::vector<PetRecord>> pets_of_user(std::string_view user_id) = 0; // newest first
    virtual Expected<std::optional<PetPack>> find_pet(std::string_view id) = 0;

    // Removes candidates made before `before` whose picture no pet and no job uses; their count.
    virtual Expected<int> remove_unused_candidates(Millis before) = 0;
    // Every media name a row still names (candidates, pets, jobs and their clips).
    virtual Expected<std::vector<std::string>> media_in_use() = 0;
};

// Opens (creating when needed) the SQLite database at `file`.
Expected<std::unique_ptr<Store>> open_sqlite_store(std::filesystem::path const& file);

// Connects to PostgreSQL at a libpq connection URI and brings its schema up to date. Other
// service processes may share the database; each claims actions under its own lease owner.
Expected<std::unique_ptr<Store>> open_postgres_store(std::string const& uri);

// The engine an address names: a postgresql:// URI, or empty for SQLite in the data folder.
Expected<std::unique_ptr<Store>> open_store(std::string const& address, std::filesystem::path const& data_folder);
bool is_postgres_address(std::string_view address);

}
