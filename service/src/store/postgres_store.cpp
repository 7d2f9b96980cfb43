// The shared engine: PostgreSQL through libpq, for several service processes on one database.
// Each call borrows a connection from a small pool and runs one short transaction. A broken
// connection is dropped and the next call connects afresh, so the store comes back on its own
// when the database does. Actions are claimed with FOR UPDATE SKIP LOCKED under a lease that
// names this process; only the lease's owner can renew or finish it.

#include "store/migrations.h"
#include "store/rows.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <libpq-fe.h>
#include <mutex>
#include <random>
#include <unistd.h>
#include <utility>

namespace zub::store {

namespace {

// Enough for the workers and the busy HTTP threads of one process; two or more processes
// must stay under the server's max_connections (100 by default).
constexpr size_t max_connections = 8;
// How long borrow() waits for a connection to come free before the call fails with an error.
constexpr auto connection_wait = std::chrono::seconds(5);
// Any 64-bit number that other programs on the same database are unlikely to pick.
constexpr char const* migration_lock = "7310585963521";

// One result, freed when it goes.
class Result {
public:
    // Takes ownership of the pointer, which may be null when libpq runs out of memory:
    // PQresultStatus reports null as a fatal error, and PQclear ignores it.
    explicit Result(PGresult* result)
        : m_result(result)
    {
    }
    // The source is left with null, so its destructor frees nothing and the result is cleared
    // once.
    Result(Result&& other) noexcept
        : m_result(std::exchange(other.m_result, nullptr))
    {
    }
    Result(Result const&) = delete;
    ~Result() { PQclear(m_result); }

    ExecStatusType status() const { return PQresultStatus(m_result); }
    // A statement that can return rows reports PGRES_TUPLES_OK even when it returns none, so
    // success here does not mean there is a row to read.
    bool is_ok() const { return status() == PGRES_COMMAND_OK || status() == PGRES_TUPLES_OK; }
    int rows() const { return PQntuples(m_result); }
    // A NULL column also reads as an empty string; is_null() is the way to tell the two apart.
    std::string text(int row, int column) const { return std::string(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column)); }
    // Results arrive as text, so numbers are parsed from their decimal digits.
    int64_t integer(int row, int column) const { return std::strtoll(PQgetvalue(m_result, row, column), nullptr, 10); }
    bool is_null(int row, int column) const { return PQgetisnull(m_result, row, column); }
    // The rows an INSERT, UPDATE or DELETE touched. libpq gives an empty string for other
    // commands, which reads as 0.
    int changed() const { return std::atoi(PQcmdTuples(m_result)); }

    // One row, as the shared record readers take it.
    struct Row {
        // Only a reference, so a Row must not outlive the Result it came from. Values are found by
        // column number alone, which ties the column order of each SELECT to the reader that takes
        // its rows.
        Result const& result;
        int row;
        std::string text(int column) const { return result.text(row, column); }
        int64_t integer(int column) const { return result.integer(row, column); }
        bool is_null(int column) const { return result.is_null(row, column); }
    };
    Row row(int index) const { return Row { *this, index }; }

private:
    PGresult* m_result;
};

// A statement's parameters, all passed as text.
class Params {
public:
    Params() = default;
    // The fold adds the arguments from left to right, so the first becomes $1, the second $2 and
    // so on.
    template<typename... Args>
    explicit Params(Args const&... args)
    {
        (add(args), ...);
    }

    int count() const { return static_cast<int>(m_values.size()); }
    // The pointers lead into m_values, so they hold only while this object lives and gains no more
    // values.
    std::vector<char const*> pointers() const
    {
        std::vector<char const*> pointers;
        for (auto const& value : m_values)
            pointers.push_back(value.c_str());
        return pointers;
    }

private:
    void add(std::string_view text) { m_values.emplace_back(text); }
    void add(std::string const& text) { m_values.push_back(text); }
    void add(char const* text) { m_values.emplace_back(text); }
    void add(int64_t number) { m_values.push_back(std::to_string(number)); }
    void add(int number) { m_values.push_back(std::to_string(number)); }

    std::vector<std::string> m_values;
};

// Owns one libpq connection and closes it at the end. libpq allows one thread at a time on a
// connection, which the pool ensures by lending each to a single borrower.
class Connection {
public:
    explicit Connection(PGconn* connection)
        : m_connection(connection)
    {
    }
    Connection(Connection const&) = delete;
    ~Connection() { PQfinish(m_connection); }

    bool is_broken() const { return PQstatus(m_connection) != CONNECTION_OK; }

    // Runs exactly one statement, as PQexecParams accepts no more. Values travel apart from the
    // SQL text, so they need no quoting.
    Expected<Result> run(char const* sql, Params const& params = Params {})
    {
        auto const values = params.pointers();
        // The null type list leaves the server to infer each parameter's type from its use, so
        // "42" can fill a bigint column. The last argument, 0, asks for results as text, which
        // Result's readers rely on.
        Result result(PQexecParams(m_connection, sql, params.count(), nullptr, values.data(), nullptr, nullptr, 0));
        if (!result.is_ok())
            return Error { "database: " + error_text() };
        return result;
    }

    // Several statements with no parameters (a migration).
    Status run_script(char const* sql)
    {
        // PQexec stops at the first statement that fails, and the result it returns is that of the
        // last one run.
        Result result(PQexec(m_connection, sql));
        if (!result.is_ok())
            return Error { "database: " + error_text() };
        return Done {};
    }

    // The message without libpq's trailing newline.
    std::string error_text() const
    {
        // libpq keeps only the message of the latest operation, so it must be read before anything
        // else runs on the connection.
        std::string text = PQerrorMessage(m_connection);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text.empty() ? "the connection was lost" : text;
    }

private:
    PGconn* m_connection;
};

// BEGIN ... COMMIT, rolled back unless committed.
class Transaction {
public:
    // A failed BEGIN is kept for begun(), which callers must check before doing any work: without
    // an open transaction each statement would commit by itself.
    explicit Transaction(Connection& connection)
        : m_connection(connection)
        , m_begun(connection.run_script("BEGIN"))
    {
    }
    ~Transaction()
    {
        // With no transaction begun there is nothing to undo, and on a broken connection the
        // server rolls back by itself once it notices the loss.
        if (m_begun && !m_committed && !m_connection.is_broken())
            static_cast<void>(m_connection.run_script("ROLLBACK"));
    }
    Status begun() const { return m_begun; }
    // Call this only when every statement has succeeded. After a failed one PostgreSQL answers
    // COMMIT by rolling back, yet reports no error.
    Status commit()
    {
        auto status = m_connection.run_script("COMMIT");
        // A failed COMMIT leaves this false, so the destructor still tries to roll back.
        m_committed = status.has_value();
        return status;
    }

private:
    Connection& m_connection;
    Status m_begun;
    bool m_committed { false };
};

// Builds a name such as "web1:4711:0a1b2c3d" from host, process id and a random number. The random
// part keeps apart processes that share the first two, such as a restarted container whose process
// gets the same id again.
std::string new_lease_owner()
{
    // The rest of the array is zero and gethostname may fill all but its last byte, so the name
    // stays terminated even if it is cut. If the call fails, "host" normally remains.
    char host[64] = "host";
    ::gethostname(host, sizeof host - 1);
    std::random_device random;
    char owner[128];
    std::snprintf(owner, sizeof owner, "%s:%d:%08x", host, static_cast<int>(::getpid()), random());
    return owner;
}

// Declared ahead because Borrowed refers to the store while the store's own methods return
// Borrowed.
class PostgresStore;

// A connection borrowed from the pool, handed back when it goes (or dropped if it broke).
class Borrowed {
public:
    Borrowed(PostgresStore& store, std::unique_ptr<Connection> connection)
        : m_store(store)
        , m_connection(std::move(connection))
    {
    }
    // Moving empties the source's pointer, so only the final holder hands the connection back.
    Borrowed(Borrowed&&) = default;
    ~Borrowed();
    Connection& operator*() { return *m_connection; }
    Connection* operator->() { return m_connection.get(); }

private:
    PostgresStore& m_store;
    std::unique_ptr<Connection> m_connection;
};

// Public operations reach the database through with_connection() for a single statement or plain
// reads, and through in_transaction() where several writes must stand or fall together. The object
// itself holds only the pool and this process's lease name; all queue state lives in the tables,
// which is what lets several processes share it.
class PostgresStore final : public Store {
public:
    explicit PostgresStore(std::string uri)
        : m_uri(std::move(uri))
        , m_owner(new_lease_owner())
    {
    }

    // Applies the migrations this database lacks, holding an advisory lock so that processes
    // starting together take turns; the second finds the work done.
    Status migrate()
    {
        // One connection serves the whole migration, because the advisory lock and the timeout
        // setting belong to the session that made them.
        auto connection = borrow();
        if (!connection)
            return Error { connection.error() };
        // The first star opens the Expected, the second the Borrowed.
        auto& db = **connection;
        // Waiting for another process's migration, or a long migration, is not a stuck statement.
        if (auto unbounded = db.run_script("SET statement_timeout = 0"); !unbounded)
            return unbounded;
        if (auto locked = db.run_script((std::string("SELECT pg_advisory_lock(") + migration_lock + ")").c_str()); !locked)
            return locked;
        auto status = apply_migrations(db);
        // A session's advisory lock outlasts a rollback and would stay with the pooled connection,
        // so it is released whether or not the migrations worked. The outcome is already in status
        // and is not replaced by the result of these two calls.
        static_cast<void>(db.run_script((std::string("SELECT pg_advisory_unlock(") + migration_lock + ")").c_str()));
        // The connection goes back to the pool, so it gets the limit that borrow() gives every new
        // one.
        static_cast<void>(db.run_script("SET statement_timeout = '30s'"));
        return status;
    }

    Status add_candidates(std::span<CandidateRecord const> candidates) override
    {
        // The batch is stored whole or not at all: the first failing insert rolls back those
        // before it.
        return in_transaction([&](Connection& db) -> Status {
            for (auto const& candidate : candidates) {
                // Offering the same picture again replaces its row and created_at, so its
                // retention period starts afresh.
                auto inserted = db.run(
                    "INSERT INTO candidates (picture, preview, key, label, upload_id, created_at) VALUES ($1, $2, $3, $4, $5, $6) "
                    "ON CONFLICT (picture) DO UPDATE SET preview = $2, key = $3, label = $4, upload_id = $5, created_at = $6",
                    Params(candidate.picture, candidate.preview, candidate.key, candidate.label, candidate.upload_id, candidate.created_at));
                if (!inserted)
                    return Error { inserted.error() };
            }
            return Done {};
        });
    }

    // An absent candidate is an empty optional, not an Error; Error is kept for database failures.
    Expected<std::optional<CandidateRecord>> find_candidate(std::string_view picture) override
    {
        return with_connection([&](Connection& db) -> Expected<std::optional<CandidateRecord>> {
            auto found = db.run("SELECT picture, preview, key, label, upload_id, created_at FROM candidates WHERE picture = $1", Params(picture));
            if (!found)
                return Error { found.error() };
            if (found->rows() == 0)
                return std::optional<CandidateRecord> {};
            return std::optional<CandidateRecord> { candidate_from(found->row(0)) };
        });
    }

    Expected<AddJobResult> add_job(NewJob const& job, int max_waiting) override
    {
        // Set from inside the transaction. A full queue is a normal answer and not a failure, so
        // the work still returns Done and commits, having written nothing.
        AddJobResult result = AddJobResult::Added;
        auto status = in_transaction([&](Connection& db) -> Status {
            // One job added at a time, so two processes cannot both squeeze past the limit.
            if (auto locked = db.run("LOCK TABLE jobs IN SHARE ROW EXCLUSIVE MODE"); !locked)
                return Error { locked.error() };
            auto waiting = db.run("SELECT count(*) FROM jobs WHERE status = 'queued'");
            if (!waiting)
                return Error { waiting.error() };
            // Only jobs still 'queued' count, not running ones. With max_waiting 5, a job that
            // finds 4 waiting is added and one that finds 5 is refused. The table lock lasts until
            // the commit, so the count stays true while the rows go in.
            if (waiting->integer(0, 0) >= max_waiting) {
                result = AddJobResult::QueueFull;
                return Done {};
            }
            // For a known pet created_at is left alone, so a new job for it does not move it in
            // its owner's list.
            auto pet = db.run(
                "INSERT INTO pets (id, user_id, name, picture, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $5) "
                "ON CONFLICT (id) DO UPDATE SET user_id = $2, name = $3, picture = $4, updated_at = $5",
                Params(job.pet_id, job.user_id, job.pet_name, job.picture, job.now));
            if (!pet)
                return Error { pet.error() };
            // The database assigns seq, the job's place in the queue, and RETURNING brings it back
            // for the action rows. A job id already in use fails the insert and undoes the pet
            // change as well.
            auto inserted = db.run(
                "INSERT INTO jobs (id, pet_id, run_id, user_id, package_key, picture, status, total, created_at, updated_at) "
                "VALUES ($1, $2, $3, $4, $5, $6, 'queued', $7, $8, $8) RETURNING seq",
                Params(job.id, job.pet_id, job.run_id, job.user_id, job.package_key, job.picture, static_cast<int>(job.action_keys.size()), job.now));
            if (!inserted)
                return Error { inserted.error() };
            // Kept as text because it is only passed on as a parameter.
            auto const seq = inserted->text(0, 0);
            int position = 0;
            for (auto const& key : job.action_keys) {
                // Positions count from 0 in the order of action_keys; claims and read_job() both
                // follow them.
                auto action = db.run("INSERT INTO actions (job_seq, position, key, status) VALUES ($1, $2, $3, 'queued')", Params(seq, position++, key));
                if (!action)
                    return Error { action.error() };
            }
            return Done {};
        });
        if (!status)
            return Error { status.error() };
        return result;
    }

    Expected<std::optional<JobRecord>> find_job(std::string_view id) override
    {
        return with_connection([&](Connection& db) { return read_job(db, id); });
    }

    // Gives an Error when the database fails, an empty optional when there is nothing to claim,
    // and otherwise the action, now leased to this process. The lease comparison is strict: one
    // that ends at 1000 can be taken over at 1001 but not at 1000.
    Expected<std::optional<ClaimedAction>> claim_action(Millis now, Millis lease_until) override
    {
        std::optional<ClaimedAction> claimed;
        auto status = in_transaction([&](Connection& db) -> Status {
            // The first action, in job order, that is queued or whose holder's lease ran out;
            // rows another worker is claiming right now are skipped, not waited for.
            auto next = db.run(
                "WITH next AS ("
                "  SELECT job_seq, position FROM actions"
                "  WHERE status = 'queued' OR (status = 'running' AND lease_until < $1)"
                "  ORDER BY job_seq, position LIMIT 1 FOR UPDATE SKIP LOCKED) "
                "UPDATE actions a SET status = 'running', lease_until = $2, lease_owner = $3 "
                "FROM next WHERE a.job_seq = next.job_seq AND a.position = next.position "
                "RETURNING a.job_seq, a.key",
                Params(now, lease_until, m_owner));
            if (!next)
                return Error { next.error() };
            // No row means that no action is waiting, or that the waiting ones are being claimed
            // by others at this moment.
            if (next->rows() == 0)
                return Done {};
            // Part of the same transaction, so a running action is never seen under a job still
            // marked 'queued'. Later claims for the job set the same status again, which changes
            // only updated_at.
            auto job = db.run("UPDATE jobs SET status = 'running', updated_at = $2 WHERE seq = $1 RETURNING id, picture", Params(next->text(0, 0), now));
            if (!job)
                return Error { job.error() };
            claimed = ClaimedAction { job->text(0, 0), next->text(0, 1), job->text(0, 1) };
            return Done {};
        });
        // Checked before claimed is used: if the commit failed, claimed is already filled although
        // the claim was undone.
        if (!status)
            return Error { status.error() };
        return claimed;
    }

    // Records the outcome, recounts the job and, when the job settles that way, makes its pet the
    // user's current one, all in one transaction. It takes effect only while this process holds
    // the action's lease.
    Status finish_action(std::string_view job_id, std::string_view key, ActionOutcome const& outcome, Millis now) override
    {
        return in_transaction([&](Connection& db) -> Status {
            // Locks in the order a claim takes them, the action's row before the job's: a claim
            // can hold a row it skipped past, and the reverse order deadlocks with it. The job's
            // row lock then puts finishes of one job in a line, so each counts the others'.
            auto action = db.run(
                "UPDATE actions SET status = $1, video = $2, poster = $3, duration_ms = $4, error = $5, sheet = $6, sheet_layout = $7, lease_until = 0, lease_owner = '' "
                "WHERE job_seq = (SELECT seq FROM jobs WHERE id = $8) AND key = $9 AND status = 'running' AND lease_owner = $10",
                Params(outcome.succeeded ? "succeeded" : "failed", outcome.video, outcome.poster, outcome.duration_ms, outcome.error, outcome.sheet, outcome.sheet_layout, job_id, key, m_owner));
            if (!action)
                return Error { action.error() };
            // Nothing matched, which is an error only if the job does not exist. Finishing an
            // action twice also ends here, as the first call cleared its owner, so the job is not
            // settled a second time.
            if (action->changed() == 0) {
                auto known = db.run("SELECT 1 FROM jobs WHERE id = $1", Params(job_id));
                if (!known)
                    return Error { known.error() };
                if (known->rows() == 0)
                    return Error { "no such job" };
                return Done {}; // the lease was taken back; the new holder records it
            }
            // FOR UPDATE waits for another finish of the same job to commit. Under PostgreSQL's
            // default isolation the next statement takes a new snapshot, so the count below
            // includes what that finish wrote.
            auto job = db.run("SELECT seq, total, pet_id, user_id FROM jobs WHERE id = $1 FOR UPDATE", Params(job_id));
            if (!job)
                return Error { job.error() };
            if (job->rows() == 0)
                return Error { "no such job" };
            auto const seq = job->text(0, 0);
            auto const total = job->integer(0, 1);
            auto const pet_id = job->text(0, 2);
            auto const user_id = job->text(0, 3);
            // Counts the actions afresh instead of adding one to the stored numbers, so the totals
            // cannot drift. With three actions, two succeeded and one failed, this gives 2, 1 and
            // the failed one's error. When several failed, the error at the lowest position is
            // taken; when none did, ''.
            auto counts = db.run(
                "SELECT count(*) FILTER (WHERE status = 'succeeded'), count(*) FILTER (WHERE status = 'failed'), "
                "  coalesce((SELECT error FROM actions WHERE job_seq = $1 AND status = 'failed' ORDER BY position LIMIT 1), '') "
                "FROM actions WHERE job_seq = $1",
                Params(seq));
            if (!counts)
                return Error { counts.error() };
            auto const completed = counts->integer(0, 0);
            auto const failed = counts->integer(0, 1);
            // The job's status, its error and whether its pet becomes current are all decided by
            // this one function, from the counts just read.
            auto const settled = settle_job(total, completed, failed, counts->text(0, 2));
            auto updated = db.run("UPDATE jobs SET status = $1, completed = $2, failed = $3, error = $4, updated_at = $5 WHERE seq = $6",
                Params(to_text(settled.status), completed, failed, settled.error, now, seq));
            if (!updated)
                return Error { updated.error() };
            // The user's row is created the first time a pet becomes current. Sharing the
            // transaction with the job's update means readers see both changes or neither.
            if (settled.makes_current_pet) {
                auto user = db.run(
                    "INSERT INTO users (id, current_pet_id, updated_at) VALUES ($1, $2, $3) "
                    "ON CONFLICT (id) DO UPDATE SET current_pet_id = $2, updated_at = $3",
                    Params(user_id, pet_id, now));
                if (!user)
                    return Error { user.error() };
                auto pet = db.run("UPDATE pets SET updated_at = $1 WHERE id = $2", Params(now, pet_id));
                if (!pet)
                    return Error { pet.error() };
            }
            return Done {};
        });
    }

    // Here before is compared with the end of the lease, not its start. Clearing lease_owner shuts
    // out the old holder: its later renewals and finishes match no row.
    Expected<int> requeue_actions(Millis before) override
    {
        return with_connection([&](Connection& db) -> Expected<int> {
            auto requeued = db.run("UPDATE actions SET status = 'queued', lease_until = 0, lease_owner = '' WHERE status = 'running' AND lease_until < $1", Params(before));
            if (!requeued)
                return Error { requeued.error() };
            return requeued->changed();
        });
    }

    // Returns false once the action has been requeued, claimed by another process or finished, so
    // the caller knows it no longer holds it. A lease that ran out but was not yet taken can still
    // be renewed, as only the status and the owner are checked.
    Expected<bool> renew_lease(std::string_view job_id, std::string_view key, Millis lease_until) override
    {
        return with_connection([&](Connection& db) -> Expected<bool> {
            auto renewed = db.run(
                "UPDATE actions SET lease_until = $3 WHERE job_seq = (SELECT seq FROM jobs WHERE id = $1) AND key = $2 "
                "AND status = 'running' AND lease_owner = $4",
                Params(job_id, key, lease_until, m_owner));
            if (!renewed)
                return Error { renewed.error() };
            return renewed->changed() == 1;
        });
    }

    bool is_shared() const override { return true; }

    Expected<QueueDepth> queue_depth() override
    {
        return with_connection([&](Connection& db) -> Expected<QueueDepth> {
            // A single statement, so the three numbers belong to one moment. Counts without GROUP
            // BY give one row even when no action matches, so row 0 can be read without a check.
            // For a job of four actions with one just claimed, it adds 0 queued jobs, 3 queued
            // actions and 1 running.
            auto depth = db.run(
                "SELECT (SELECT count(*) FROM jobs WHERE status = 'queued'), "
                "  count(*) FILTER (WHERE status = 'queued'), count(*) FILTER (WHERE status = 'running') "
                "FROM actions WHERE status IN ('queued', 'running')");
            if (!depth)
                return Error { depth.error() };
            return QueueDepth { static_cast<int>(depth->integer(0, 0)), static_cast<int>(depth->integer(0, 1)), static_cast<int>(depth->integer(0, 2)) };
        });
    }

    Expected<std::optional<UserRecord>> find_user(std::string_view id) override
    {
        return with_connection([&](Connection& db) -> Expected<std::optional<UserRecord>> {
            auto found = db.run("SELECT id, current_pet_id FROM users WHERE id = $1", Params(id));
            if (!found)
                return Error { found.error() };
            if (found->rows() == 0)
                return std::optional<UserRecord> {};
            return std::optional<UserRecord> { user_from(found->row(0)) };
        });
    }

    Expected<std::vector<PetRecord>> pets_of_user(std::string_view user_id) override
    {
        return with_connection([&](Connection& db) -> Expected<std::vector<PetRecord>> {
            // Newest first, with seq deciding between pets made in the same millisecond. A user
            // without pets gives an empty list, not an Error.
            auto found = db.run(
                "SELECT id, user_id, name, picture, created_at, updated_at FROM pets WHERE user_id = $1 ORDER BY created_at DESC, seq DESC",
                Params(user_id));
            if (!found)
                return Error { found.error() };
            std::vector<PetRecord> pets;
            for (int row = 0; row < found->rows(); ++row)
                pets.push_back(pet_from(found->row(row)));
            return pets;
        });
    }

    Expected<int> remove_unused_candidates(Millis before) override
    {
        return with_connection([&](Connection& db) -> Expected<int> {
            // A candidate whose picture is named by a pet or a job stays however old it is. The
            // age test is strict, so one made exactly at the limit stays too.
            auto removed = db.run(
                "WITH removed AS (DELETE FROM candidates c WHERE c.created_at < $1 "
                "  AND NOT EXISTS (SELECT 1 FROM pets p WHERE p.picture = c.picture) "
                "  AND NOT EXISTS (SELECT 1 FROM jobs j WHERE j.picture = c.picture) RETURNING 1) "
                "SELECT count(*) FROM removed",
                Params(before));
            if (!removed)
                return Error { removed.error() };
            return static_cast<int>(removed->integer(0, 0));
        });
    }

    Expected<std::vector<std::string>> media_in_use() override
    {
        return with_connection([&](Connection& db) -> Expected<std::vector<std::string>> {
            // The sweep deletes old files missing from this list, so a new column that holds a
            // media name must join the UNION, or its files will be lost. UNION drops repeated
            // names. An empty string can appear, from actions that have no media yet.
            auto found = db.run(
                "SELECT picture FROM candidates UNION SELECT preview FROM candidates UNION SELECT picture FROM pets "
                "UNION SELECT picture FROM jobs UNION SELECT video FROM actions UNION SELECT poster FROM actions UNION SELECT sheet FROM actions");
            if (!found)
                return Error { found.error() };
            std::vector<std::string> names;
            for (int row = 0; row < found->rows(); ++row)
                names.push_back(found->text(row, 0));
            return names;
        });
    }

    Expected<std::optional<PetPack>> find_pet(std::string_view id) override
    {
        return with_connection([&](Connection& db) -> Expected<std::optional<PetPack>> {
            // The subquery picks the pet's latest job that ended with something to show. With job
            // 4 'succeeded', 7 'partial' and 9 'running', the pack comes from job 7, so the pet
            // keeps its last finished pack while a new one is made.
            auto found = db.run(
                "SELECT p.id, p.user_id, p.name, p.picture, p.created_at, p.updated_at, "
                "  (SELECT j.id FROM jobs j WHERE j.pet_id = p.id AND j.status IN ('succeeded', 'partial') ORDER BY j.seq DESC LIMIT 1) "
                "FROM pets p WHERE p.id = $1",
                Params(id));
            if (!found)
                return Error { found.error() };
            if (found->rows() == 0)
                return std::optional<PetPack> {};
            PetPack pet { pet_from(found->row(0)), {} };
            // Column 6 is NULL when the pet has no such job; the pack then stays empty and the pet
            // is still returned.
            if (!found->is_null(0, 6)) {
                auto pack = read_job(db, found->text(0, 6));
                if (!pack)
                    return Error { pack.error() };
                pet.pack = std::move(*pack);
            }
            return std::optional<PetPack> { std::move(pet) };
        });
    }

    // Ends a loan, and is public so that Borrowed's destructor can call it. Null means that a
    // connection was never made, and gives up the slot that borrow() had counted for it.
    void give_back(std::unique_ptr<Connection> connection)
    {
        {
            std::lock_guard lock(m_pool_lock);
            // A dead connection may look sound until a statement fails on it, so the check is made
            // here, after use. One that is not kept is closed when the parameter goes, after the
            // lock is released.
            if (connection && !connection->is_broken())
                m_idle.push_back(std::move(connection));
            else
                --m_open;
        }
        // Each return frees room for one borrower, so waking one is enough; it is done after
        // unlocking so that the woken thread does not run straight into the lock.
        m_pool_changed.notify_one();
    }

private:
    // Hands out an idle connection if there is one, otherwise opens a new one within the limit.
    // With all 8 lent out, a ninth caller waits up to 5 seconds for a return and then gets an
    // Error.
    Expected<Borrowed> borrow()
    {
        std::unique_lock lock(m_pool_lock);
        if (!m_pool_changed.wait_for(lock, connection_wait, [&] { return !m_idle.empty() || m_open < max_connections; }))
            return Error { "database: every connection is busy" };
        if (!m_idle.empty()) {
            // Takes the connection returned last, so a quiet process keeps using the same few.
            auto connection = std::move(m_idle.back());
            m_idle.pop_back();
            return Borrowed(*this, std::move(connection));
        }
        // The slot is counted before the lock is dropped, so threads connecting at once cannot
        // pass the limit together. Connecting can take seconds and must not hold up threads that
        // return or take other connections. From here on, every failure has to give the slot back.
        ++m_open;
        lock.unlock();
        // A short connect timeout, so that requests fail fast (503) while the database is away.
        // Keepalives find a connection that a dead network left open, so a request fails over
        // to a fresh one instead of hanging on it.
        char const* keys[] { "dbname", "connect_timeout", "application_name", "keepalives", "keepalives_idle", "keepalives_interval",
            "keepalives_count", nullptr };
        // Matched to keys by position, with a null ending both lists. After 30 idle seconds a
        // probe goes out every 10, and 3 unanswered ones end the connection, so a dead peer is
        // noticed after about 60 seconds.
        char const* values[] { m_uri.c_str(), "3", "zub-pet-service", "1", "30", "10", "3", nullptr };
        // The final 1 makes libpq read dbname as a whole connection address. Later entries
        // override earlier ones, so the settings after it win over the same ones in the address.
        auto connection = std::make_unique<Connection>(PQconnectdbParams(keys, values, 1));
        if (connection->is_broken()) {
            auto const message = connection->error_text();
            give_back(nullptr);
            return Error { "database: cannot connect: " + message };
        }
        // No statement of the service runs long; one that does is stuck on a lock, and a
        // transaction left open would hold its locks against every other process.
        if (auto quiet = connection->run_script("SET client_min_messages = warning; SET statement_timeout = '30s'; "
                                                "SET idle_in_transaction_session_timeout = '60s'");
            !quiet) {
            // Only the slot is given back; the half-prepared connection closes with its pointer
            // and never enters the pool.
            give_back(nullptr);
            return Error { quiet.error() };
        }
        return Borrowed(*this, std::move(connection));
    }

    // Lends work a connection for one call and returns what it returns, so its result type must be
    // one that an Error converts to. Work should use the connection it is given and not call the
    // store's public methods: each would borrow a second one, and with all 8 lent to such callers
    // they would wait for each other.
    template<typename Work>
    auto with_connection(Work work) -> decltype(work(std::declval<Connection&>()))
    {
        auto connection = borrow();
        if (!connection)
            return Error { connection.error() };
        // The connection goes back only after work's result has been built, so the result must not
        // refer to it.
        return work(**connection);
    }

    // Commits if work returns Done and rolls back if it returns an Error. Whatever work leaves in
    // captured variables counts only when the returned Status is good.
    Status in_transaction(std::function<Status(Connection&)> const& work)
    {
        return with_connection([&](Connection& db) -> Status {
            // Declared inside the loan, so it ends first: a ROLLBACK is sent before the connection
            // can reach another borrower.
            Transaction transaction(db);
            if (!transaction.begun())
                return transaction.begun();
            if (auto status = work(db); !status)
                return status;
            return transaction.commit();
        });
    }

    // Must run under the advisory lock that migrate() holds, because the version is read once and
    // trusted for the whole loop.
    static Status apply_migrations(Connection& db)
    {
        if (auto made = db.run_script("CREATE TABLE IF NOT EXISTS schema_migrations (version integer PRIMARY KEY, applied_at timestamptz NOT NULL DEFAULT now())"); !made)
            return made;
        // A new database has no rows here, so coalesce turns the missing maximum into 0 and every
        // migration runs.
        auto applied = db.run("SELECT coalesce(max(version), 0) FROM schema_migrations");
        if (!applied)
            return Error { applied.error() };
        auto const current = applied->integer(0, 0);
        for (auto const& migration : postgres_migrations()) {
            if (migration.version <= current)
                continue;
            // Each migration has its own transaction. If step 2 fails, step 1 stays applied and
            // recorded, and the next start tries again from step 2.
            Transaction transaction(db);
            if (!transaction.begun())
                return transaction.begun();
            if (auto status = db.run_script(migration.sql); !status)
                return Error { "migration " + std::to_string(migration.version) + " (" + migration.what + "): " + status.error() };
            // Recorded in the migration's own transaction, so a crash cannot leave a step applied
            // but unrecorded, which would make the next start run it again.
            if (auto noted = db.run("INSERT INTO schema_migrations (version) VALUES ($1)", Params(migration.version)); !noted)
                return Error { noted.error() };
            if (auto status = transaction.commit(); !status)
                return status;
        }
        return Done {};
    }

    // The job and its actions in one snapshot, so counts and actions always agree.
    static Expected<std::optional<JobRecord>> read_job(Connection& db, std::string_view id)
    {
        // The join gives one row for each action, with the job's columns repeated in each. A job
        // without actions therefore gives no rows and reads as not found.
        auto found = db.run(
            "SELECT j.id, j.pet_id, j.run_id, j.user_id, j.package_key, j.picture, j.status, j.total, j.completed, j.failed, j.error, "
            "  j.created_at, j.updated_at, a.key, a.status, a.video, a.poster, a.duration_ms, a.error, a.sheet, a.sheet_layout "
            "FROM jobs j JOIN actions a ON a.job_seq = j.seq WHERE j.id = $1 ORDER BY a.position",
            Params(id));
        if (!found)
            return Error { found.error() };
        auto const& r = *found;
        if (r.rows() == 0)
            return std::optional<JobRecord> {};
        auto job = job_from(r.row(0));
        // The job was read from the first row; every row, the first included, adds one action.
        // Columns 0 to 12 belong to the job, so job_columns has to match the place of a.key,
        // column 13. A change to the SELECT must keep the two in step.
        for (int row = 0; row < r.rows(); ++row)
            job.actions.push_back(action_from(r.row(row), job_columns));
        return std::optional<JobRecord> { std::move(job) };
    }

    std::string m_uri;
    // Fixed for the life of this store. After a restart the name differs, so actions claimed
    // before it wait until their leases run out or they are requeued.
    std::string m_owner;
    // Guards m_idle and m_open only; no statement runs while it is held.
    std::mutex m_pool_lock;
    std::condition_variable m_pool_changed;
    std::vector<std::unique_ptr<Connection>> m_idle;
    // Connections that are idle, lent out or still being opened; it never passes max_connections.
    size_t m_open { 0 };
};

// Defined down here because it needs the complete PostgresStore. The pointer is null after a move,
// and then there is nothing to return.
Borrowed::~Borrowed()
{
    if (m_connection)
        m_store.give_back(std::move(m_connection));
}

}

Expected<std::unique_ptr<Store>> open_postgres_store(std::string const& uri)
{
    // The store is handed out only once its schema is up to date. If the migration fails, the
    // store is destroyed here and its idle connections close with it.
    auto store = std::make_unique<PostgresStore>(uri);
    if (auto status = store->migrate(); !status)
        return Error { status.error() };
    return std::unique_ptr<Store>(std::move(store));
}

}
