// The embedded engine: one SQLite file in WAL mode. One connection writes, behind a lock, in
// short immediate transactions; readers borrow connections from a small pool, so status reads
// never wait for a write. A reader keeps its connection until its last statement is reset:
// the connections are opened without SQLite's own mutex, so one is never used by two threads.

#include "store/migrations.h"
#include "store/rows.h"

#include <array>
#include <climits>
#include <mutex>
#include <sqlite3.h>
#include <utility>

namespace zub::store {

namespace {

// Step 1 of the migrations, so a file already at version 1 or later skips it: a later change to a
// table belongs in a new step. jobs.seq gives jobs their order of arrival and AUTOINCREMENT keeps
// a number from being reused; actions hang on seq and are ordered by position within it. The
// candidates, pets and jobs picture columns are NOT NULL, which remove_unused_candidates relies
// on.
constexpr char const* schema = R"sql(
CREATE TABLE IF NOT EXISTS users (
    id TEXT PRIMARY KEY,
    current_pet_id TEXT,
    updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS pets (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    name TEXT NOT NULL,
    picture TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS pets_by_user ON pets (user_id, created_at);
CREATE TABLE IF NOT EXISTS candidates (
    picture TEXT PRIMARY KEY,
    preview TEXT NOT NULL,
    key TEXT NOT NULL,
    label TEXT NOT NULL,
    upload_id TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS jobs (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT NOT NULL UNIQUE,
    pet_id TEXT NOT NULL,
    run_id TEXT NOT NULL,
    user_id TEXT NOT NULL,
    package_key TEXT NOT NULL,
    picture TEXT NOT NULL,
    status TEXT NOT NULL,
    total INTEGER NOT NULL,
    completed INTEGER NOT NULL DEFAULT 0,
    failed INTEGER NOT NULL DEFAULT 0,
    error TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS jobs_by_status ON jobs (status);
CREATE INDEX IF NOT EXISTS jobs_by_pet ON jobs (pet_id, status, seq);
CREATE TABLE IF NOT EXISTS actions (
    job_seq INTEGER NOT NULL REFERENCES jobs (seq),
    position INTEGER NOT NULL,
    key TEXT NOT NULL,
    status TEXT NOT NULL,
    video TEXT NOT NULL DEFAULT '',
    poster TEXT NOT NULL DEFAULT '',
    duration_ms INTEGER NOT NULL DEFAULT 0,
    error TEXT NOT NULL DEFAULT '',
    lease_until INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (job_seq, position)
);
CREATE INDEX IF NOT EXISTS actions_by_status ON actions (status, job_seq, position);
)sql";

// The first step is the schema as it stood before steps were numbered; it is written with
// IF NOT EXISTS, so a data folder from then upgrades in place.
constexpr std::array<Migration, 2> migrations { {
    { 1, "users, pets, candidates, jobs and their actions", schema },
    { 2, "each action's frame sheet", R"sql(
ALTER TABLE actions ADD COLUMN sheet TEXT NOT NULL DEFAULT '';
ALTER TABLE actions ADD COLUMN sheet_layout TEXT NOT NULL DEFAULT '';
)sql" },
} };

// A database connection with its prepared statements kept for reuse.
class Connection {
public:
    // The connection owns a raw handle and its statements, and each Query and Transaction on it
    // holds a reference to it. It can therefore be neither copied nor moved; the reader pool
    // passes it around by unique_ptr, which leaves its address unchanged.
    Connection() = default;
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;
    ~Connection()
    {
        // Statements go before the handle they were prepared on. After a failed prepare there is
        // nothing to finalize, since statement() stores successful ones only.
        for (auto& [sql, statement] : m_statements)
            sqlite3_finalize(statement);
        sqlite3_close_v2(m_db);
    }

    // Call once per object. When opening fails, SQLite normally still hands out a handle, so the
    // message can be read from it and the destructor closes it.
    Status open(std::filesystem::path const& file)
    {
        if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            return Error { "cannot open the database " + file.string() + ": " + sqlite3_errmsg(m_db) };
        sqlite3_busy_timeout(m_db, 5000);
        // WAL mode is recorded in the file, but synchronous and foreign_keys belong to the
        // connection, so the writer and each reader run this line. Without foreign_keys=ON the
        // REFERENCES clause on actions.job_seq is not enforced.
        return execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
    }

    // Runs one or more statements separated by semicolons and stops at the first that fails.
    // Outside a transaction, the ones before it stay applied. It takes no parameters and returns
    // no rows; Query does both.
    Status execute(char const* sql)
    {
        char* message = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            // The text is copied into the Error first, because message is SQLite's own allocation
            // and is released on the next line.
            Error error { std::string("database: ") + (message ? message : sqlite3_errmsg(m_db)) };
            sqlite3_free(message);
            return error;
        }
        return Done {};
    }

    // Finds a statement by the address of its SQL, not by its characters, so callers pass string
    // literals, which outlive the connection. A temporary buffer could be freed and its address
    // reused for other SQL. Two live queries from the same literal on one connection would share
    // one statement, and the second would reset the first. Returns null when preparing fails;
    // nothing is cached then, so the next call tries again.
    sqlite3_stmt* statement(char const* sql)
    {
        for (auto& [text, statement] : m_statements) {
            if (text == sql) {
                sqlite3_reset(statement);
                // A reset keeps the old bindings, so they are cleared to stop one run's values
                // from reaching the next.
                sqlite3_clear_bindings(statement);
                return statement;
            }
        }
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
            return nullptr;
        m_statements.emplace_back(sql, statement);
        return statement;
    }

    // Describes the connection's most recent failure, so it has to be read before another call on
    // the same connection replaces it.
    std::string error_text() const { return std::string("database: ") + sqlite3_errmsg(m_db); }

private:
    sqlite3* m_db { nullptr };
    std::vector<std::pair<char const*, sqlite3_stmt*>> m_statements;
};

// One run of one statement: bind, step through rows, read columns.
class Query {
public:
    // The arguments are bound in order to parameters 1, 2, 3 and so on. A statement with numbered
    // parameters takes one argument per number, however often the number appears. If preparing
    // failed, binding to the null statement has no effect and the failure is reported by the first
    // next_row().
    template<typename... Args>
    Query(Connection& connection, char const* sql, Args const&... args)
        : m_connection(connection)
        , m_statement(connection.statement(sql))
    {
        // SQLite counts parameters from 1 but columns from 0. The comma fold runs left to right,
        // so index follows the order of the arguments.
        int index = 1;
        (bind(index++, args), ...);
    }
    // Resetting ends the run and lets go of its hold on the database, while the statement stays in
    // the connection's cache. The query must therefore be destroyed before its connection is given
    // back or its transaction rolled back.
    ~Query()
    {
        if (m_statement)
            sqlite3_reset(m_statement);
    }

    // True while a row is available; failures end in error().
    bool next_row()
    {
        // False means either the end of the rows or a failure, so a caller that reads rows checks
        // failed() afterwards.
        if (!m_statement)
            return fail();
        int const result = sqlite3_step(m_statement);
        if (result == SQLITE_ROW)
            return true;
        if (result != SQLITE_DONE)
            fail();
        return false;
    }

    // For statements whose rows do not matter: steps to the end, which is what completes a write,
    // and turns a recorded failure into a Status.
    Status run()
    {
        while (next_row()) { }
        if (m_failed)
            return Error { m_error };
        return Done {};
    }

    bool failed() const { return m_failed; }
    Error error() const { return Error { m_error }; }

    // Valid only while next_row() has just returned true. The value is copied, because SQLite's
    // pointer dies with the next step or reset. NULL reads as an empty string; where the
    // difference matters, ask is_null().
    std::string text(int column) const
    {
        // The text is fetched before its length: sqlite3_column_text may convert the value, and
        // the byte count has to describe the converted form.
        auto const* value = reinterpret_cast<char const*>(sqlite3_column_text(m_statement, column));
        return value ? std::string(value, sqlite3_column_bytes(m_statement, column)) : std::string();
    }
    int64_t integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    bool is_null(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }

private:
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so a temporary string may be
    // passed as an argument and be gone before the first step.
    void bind(int index, std::string_view text) { sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT); }
    void bind(int index, std::string const& text) { bind(index, std::string_view(text)); }
    // Without this overload a plain C string would convert equally well to string_view and
    // std::string, and the call would be ambiguous.
    void bind(int index, char const* text) { bind(index, std::string_view(text)); }
    void bind(int index, int64_t value) { sqlite3_bind_int64(m_statement, index, value); }
    void bind(int index, int value) { sqlite3_bind_int64(m_statement, index, value); }

    bool fail()
    {
        m_failed = true;
        m_error = m_connection.error_text();
        return false;
    }

    Connection& m_connection;
    sqlite3_stmt* m_statement;
    bool m_failed { false };
    std::string m_error;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed.
class Transaction {
public:
    // IMMEDIATE takes the database's write lock at the start, so what a transaction reads cannot
    // be changed by another writer before it writes. The constructor cannot return a failure:
    // check begun() before going on.
    explicit Transaction(Connection& connection)
        : m_connection(connection)
        , m_begun(connection.execute("BEGIN IMMEDIATE"))
    {
    }
    // Covers each early return between begin and commit, and a commit that itself failed. Declare
    // queries after the transaction, so that they are reset before the rollback runs.
    ~Transaction()
    {
        if (m_begun && !m_committed)
            static_cast<void>(m_connection.execute("ROLLBACK"));
    }
    Status begun() const { return m_begun; }
    Status commit()
    {
        auto status = m_connection.execute("COMMIT");
        m_committed = status.has_value();
        return status;
    }

private:
    Connection& m_connection;
    Status m_begun;
    bool m_committed { false };
};

class SqliteStore;

// A reading connection borrowed from the pool and given back when it goes; declared before
// the queries that run on it, so they are reset first.
class Reader {
public:
    // The store must outlive the reader, whose destructor hands the connection back to it.
    Reader(SqliteStore& store, std::unique_ptr<Connection> connection)
        : m_store(store)
        , m_connection(std::move(connection))
    {
    }
    // Needed to return a Reader inside an Expected. The moved-from object is left with a null
    // connection, which its destructor recognises, so a connection is given back once.
    Reader(Reader&&) = default;
    ~Reader();
    Connection& operator*() { return *m_connection; }

private:
    SqliteStore& m_store;
    std::unique_ptr<Connection> m_connection;
};

// Writing methods hold m_write_lock and use m_writer; reading methods take a Reader and use that.
// None takes both locks, so there is no lock order to keep. In the writing methods the lock is
// declared first, then the transaction if there is one, then the queries, so that destruction
// resets the queries, ends the transaction and releases the lock last.
class SqliteStore final : public Store {
public:
    // Runs before the store is shared between threads, which is why neither this nor migrate()
    // takes the write lock. m_file is kept for the readers that are opened later.
    Status open(std::filesystem::path const& file)
    {
        m_file = file;
        if (auto status = m_writer.open(file); !status)
            return status;
        return migrate();
    }

    // PRAGMA user_version holds the last step applied; the write transaction makes a second
    // process opening the same file wait for the first to finish.
    Status migrate()
    {
        Transaction transaction(m_writer);
        if (!transaction.begun())
            return transaction.begun();
        int64_t current = 0;
        {
            // The inner scope resets this query before the steps alter the schema on the same
            // connection.
            Query version(m_writer, "PRAGMA user_version");
            if (!version.next_row())
                return version.error();
            current = version.integer(0);
        }
        // Steps must be listed in ascending order. A file at version 1 skips step 1, runs step 2
        // and ends at 2; a file at 0 runs both. Step 2 adds columns and would fail if repeated, so
        // the number must be right.
        for (auto const& migration : sqlite_migrations()) {
            if (migration.version <= current)
                continue;
            if (auto status = m_writer.execute(migration.sql); !status)
                return Error { "migration " + std::to_string(migration.version) + " (" + migration.what + "): " + status.error() };
            auto const set = "PRAGMA user_version = " + std::to_string(migration.version);
            if (auto status = m_writer.execute(set.c_str()); !status)
                return status;
        }
        return transaction.commit();
    }

    // The batch is stored as a whole or not at all. A picture that is already known has its entire
    // row replaced, created_at included, so its age for remove_unused_candidates starts again.
    Status add_candidates(std::span<CandidateRecord const> candidates) override
    {
        std::lock_guard lock(m_write_lock);
        Transaction transaction(m_writer);
        if (!transaction.begun())
            return transaction.begun();
        for (auto const& candidate : candidates) {
            Query insert(m_writer,
                "INSERT OR REPLACE INTO candidates (picture, preview, key, label, upload_id, created_at) VALUES (?, ?, ?, ?, ?, ?)",
                candidate.picture, candidate.preview, candidate.key, candidate.label, candidate.upload_id, candidate.created_at);
            if (auto status = insert.run(); !status)
                return status;
        }
        return transaction.commit();
    }

    Expected<std::optional<CandidateRecord>> find_candidate(std::string_view picture) override
    {
        auto reader = take_reader();
        if (!reader)
            return Error { reader.error() };
        Query query(**reader, "SELECT picture, preview, key, label, upload_id, created_at FROM candidates WHERE picture = ?", picture);
        std::optional<CandidateRecord> found;
        if (query.next_row())
            found = candidate_from(query);
        if (query.failed())
            return query.error();
        return found;
    }

    // Stores the pet, the job and its actions together. A failure at any point, such as a job id
    // that already exists, also undoes the change to the pet.
    Expected<AddJobResult> add_job(NewJob const& job, int max_waiting) override
    {
        std::lock_guard lock(m_write_lock);
        Transaction transaction(m_writer);
        if (!transaction.begun())
            return Error { transaction.begun().error() };
        {
            Query waiting(m_writer, "SELECT count(*) FROM jobs WHERE status = 'queued'");
            if (!waiting.next_row())
                return waiting.error();
            // Only jobs still 'queued' count, and a job leaves that state when its first action is
            // claimed. With max_waiting 2, one waiting job lets this one in and two turn it away.
            // Nothing has been written at this point, so the rollback has nothing to undo.
            if (waiting.integer(0) >= max_waiting)
                return AddJobResult::QueueFull;
        }
        // An existing pet takes the new owner, name and picture but keeps its created_at, and with
        // it its place in pets_of_user.
        Query pet(m_writer,
            "INSERT INTO pets (id, user_id, name, picture, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5) "
            "ON CONFLICT (id) DO UPDATE SET user_id = ?2, name = ?3, picture = ?4, updated_at = ?5",
            job.pet_id, job.user_id, job.pet_name, job.picture, job.now);
        if (auto status = pet.run(); !status)
            return Error { status.error() };
        Query insert(m_writer,
            "INSERT INTO jobs (id, pet_id, run_id, user_id, package_key, picture, status, total, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, 'queued', ?, ?, ?)",
            job.id, job.pet_id, job.run_id, job.user_id, job.package_key, job.picture,
            static_cast<int64_t>(job.action_keys.size()), job.now, job.now);
        if (auto status = insert.run(); !status)
            return Error { status.error() };
        // Positions follow the order of action_keys from 0; claim_action hands the actions out in
        // that order.
        int position = 0;
        for (auto const& key : job.action_keys) {
            Query action(m_writer,
                "INSERT INTO actions (job_seq, position, key, status) VALUES ((SELECT seq FROM jobs WHERE id = ?), ?, ?, 'queued')",
                job.id, position++, key);
            if (auto status = action.run(); !status)
                return Error { status.error() };
        }
        if (auto status = transaction.commit(); !status)
            return Error { status.error() };
        return AddJobResult::Added;
    }

    Expected<std::optional<JobRecord>> find_job(std::string_view id) override
    {
        auto reader = take_reader();
        if (!reader)
            return Error { reader.error() };
        return read_job(**reader, id);
    }

    // Takes the first queued action of the oldest job that has one, and marks both running. An
    // empty result means nothing is queued. The lock and the immediate transaction keep two
    // callers from choosing the same row between the SELECT and the UPDATE.
    Expected<std::optional<ClaimedAction>> claim_action(Millis now, Millis lease_until) override
    {
        std::lock_guard lock(m_write_lock);
        Transaction transaction(m_writer);
        if (!transaction.begun())
            return Error { transaction.begun().error() };
        Query next(m_writer,
            "SELECT a.job_seq, a.position, a.key, j.id, j.picture FROM actions a JOIN jobs j ON j.seq = a.job_seq "
            "WHERE a.status = 'queued' ORDER BY a.job_seq, a.position LIMIT 1");
        if (!next.next_row())
            return next.failed() ? Expected<std::optional<ClaimedAction>>(next.error()) : std::optional<ClaimedAction> {};
        // The values are copied out of the row before the updates touch the tables it came from.
        auto const job_seq = next.integer(0);
        auto const position = next.integer(1);
        ClaimedAction claimed { next.text(3), next.text(2), next.text(4) };
        Query action(m_writer, "UPDATE actions SET status = 'running', lease_until = ? WHERE job_seq = ? AND position = ?",
            lease_until, job_seq, position);
        Query job(m_writer, "UPDATE jobs SET status = 'running', updated_at = ? WHERE seq = ?", now, job_seq);
        for (auto* query : { &action, &job }) {
            if (auto status = query->run(); !status)
                return Error { status.error() };
        }
        if (auto status = transaction.commit(); !status)
            return Error { status.error() };
        return std::optional<ClaimedAction> { std::move(claimed) };
    }

    // Records the outcome, then recounts the job from its action rows rather than adding one to
    // stored totals. The update requires status 'running', so a repeated report for a finished
    // action changes no action row and cannot count twice.
    Status finish_action(std::string_view job_id, std::string_view key, ActionOutcome const& outcome, Millis now) override
    {
        std::lock_guard lock(m_write_lock);
        Transaction transaction(m_writer);
        if (!transaction.begun())
            return transaction.begun();
        Query action(m_writer,
            "UPDATE actions SET status = ?, video = ?, poster = ?, duration_ms = ?, error = ?, sheet = ?, sheet_layout = ?, lease_until = 0 "
            "WHERE job_seq = (SELECT seq FROM jobs WHERE id = ?) AND key = ? AND status = 'running'",
            outcome.succeeded ? "succeeded" : "failed", outcome.video, outcome.poster, outcome.duration_ms, outcome.error, outcome.sheet, outcome.sheet_layout, job_id, key);
        if (auto status = action.run(); !status)
            return status;
        // Counts and final status from the actions themselves, in this same transaction.
        Query counts(m_writer,
            "SELECT j.total, j.pet_id, j.user_id, "
            "  sum(a.status = 'succeeded'), sum(a.status = 'failed'), "
            "  (SELECT error FROM actions WHERE job_seq = j.seq AND status = 'failed' ORDER BY position LIMIT 1) "
            "FROM jobs j JOIN actions a ON a.job_seq = j.seq WHERE j.id = ? GROUP BY j.seq",
            job_id);
        // GROUP BY leaves no row for an unknown job id; without it the aggregates would return a
        // row of NULLs. Returning here rolls the transaction back.
        if (!counts.next_row())
            return counts.failed() ? Status(counts.error()) : Status(Error { "no such job" });
        auto const pet_id = counts.text(1);
        auto const user_id = counts.text(2);
        auto const completed = counts.integer(3);
        auto const failed = counts.integer(4);
        auto const settled = settle_job(counts.integer(0), completed, failed, counts.text(5));
        Query job(m_writer, "UPDATE jobs SET status = ?, completed = ?, failed = ?, error = ?, updated_at = ? WHERE id = ?",
            to_text(settled.status), completed, failed, settled.error, now, job_id);
        if (auto result = job.run(); !result)
            return result;
        if (settled.makes_current_pet) {
            // Creates the user's row if there is none yet and otherwise moves current_pet_id to
            // this pet, in the same transaction that settles the job.
            Query user(m_writer,
                "INSERT INTO users (id, current_pet_id, updated_at) VALUES (?1, ?2, ?3) "
                "ON CONFLICT (id) DO UPDATE SET current_pet_id = ?2, updated_at = ?3",
                user_id, pet_id, now);
            Query pet(m_writer, "UPDATE pets SET updated_at = ? WHERE id = ?", now, pet_id);
            for (auto* query : { &user, &pet }) {
                if (auto result = query->run(); !result)
                    return result;
            }
        }
        return transaction.commit();
    }

    // Puts running actions with expired leases back in the queue. The comparison is strict: a
    // lease_until of 1000 stays running for before = 1000 and is requeued for 1001. The job's own
    // status is left alone, so add_job does not count it as waiting again. A single statement is
    // atomic, so no transaction is opened.
    Expected<int> requeue_actions(Millis before) override
    {
        std::lock_guard lock(m_write_lock);
        Query requeue(m_writer, "UPDATE actions SET status = 'queued', lease_until = 0 WHERE status = 'running' AND lease_until < ?", before);
        if (auto status = requeue.run(); !status)
            return Error { status.error() };
        // changes() reports the rows touched by the connection's last completed write, so the lock
        // must be held from the UPDATE until this has been read.
        Query changes(m_writer, "SELECT changes()");
        if (!changes.next_row())
            return changes.error();
        return static_cast<int>(changes.integer(0));
    }

    // False means that no single running action matched, for instance because it was finished or
    // requeued meanwhile; the caller no longer holds it.
    Expected<bool> renew_lease(std::string_view job_id, std::string_view key, Millis lease_until) override
    {
        std::lock_guard lock(m_write_lock);
        Query renew(m_writer, "UPDATE actions SET lease_until = ? WHERE job_seq = (SELECT seq FROM jobs WHERE id = ?) AND key = ? AND status = 'running'",
            lease_until, job_id, key);
        if (auto status = renew.run(); !status)
            return Error { status.error() };
        Query changes(m_writer, "SELECT changes()");
        if (!changes.next_row())
            return changes.error();
        return changes.integer(0) == 1;
    }

    // One process owns the file.
    bool is_shared() const override { return false; }

    Expected<QueueDepth> queue_depth() override
    {
        auto reader = take_reader();
        if (!reader)
            return Error { reader.error() };
        Query query(**reader,
            "SELECT (SELECT count(*) FROM jobs WHERE status = 'queued'), "
            "  (SELECT count(*) FROM actions WHERE status = 'queued'), (SELECT count(*) FROM actions WHERE status = 'running')");
        // A SELECT of counts yields exactly one row, so a missing row can only be a failure. Using
        // one statement makes the three numbers describe the same moment.
        std::optional<QueueDepth> depth;
        if (query.next_row())
            depth = QueueDepth { static_cast<int>(query.integer(0)), static_cast<int>(query.integer(1)), static_cast<int>(query.integer(2)) };
        if (!depth)
            return query.error();
        return *depth;
    }

    Expected<std::optional<UserRecord>> find_user(std::string_view id) override
    {
        auto reader = take_reader();
        if (!reader)
            return Error { reader.error() };
        Query query(**reader, "SELECT id, current_pet_id FROM users WHERE id = ?", id);
        std::optional<UserRecord> found;
        if (query.next_row())
            found = user_from(query);
        if (query.failed())
            return query.error();
        return found;
    }

    Expected<std::vector<PetRecord>> pets_of_user(std::string_view user_id) override
    {
        auto reader = take_reader();
        if (!reader)
            return Error { reader.error() };
        std::vector<PetRecord> pets;
        // rowid settles the order of pets with equal created_at, the later insert first.
        Query query(**reader,
            "SELECT id, user_id, name, picture, created_at, updated_at FROM pets WHERE user_id = ? ORDER BY created_at DESC, rowid DESC",
            user_id);
        while (query.next_row())
            pets.push_back(pet_from(query));
        if (query.failed())
            return query.error();
        return pets;
    }

    Expected<int> remove_unused_candidates(Millis before) override
    {
        std::lock_guard lock(m_write_lock);
        // The NOT IN tests depend on both picture columns being NOT NULL: a single NULL in either
        // list would keep the condition from ever being true, and nothing would be deleted.
        // RETURNING gives one row per deleted candidate, which the loop counts.
        Query removal(m_writer,
            "DELETE FROM candidates WHERE created_at < ? "
            "AND picture NOT IN (SELECT picture FROM pets) AND picture NOT IN (SELECT picture FROM jobs) RETURNING picture",
            before);
        int removed = 0;
        while (removal.next_row())
            ++removed;
        if (removal.failed())
            return removal.error();
        return removed;
    }

    Expected<std::vector<std::string>> media_in_use() override
    {
        auto reader = take_reader();
        if (!reader)
            return Error { reader.error() };
        std::vector<std::string> names;
        // UNION drops duplicates, so a picture shared by a candidate, a pet and a job is listed
        // once. Actions start with empty video, poster and sheet, so an empty name can be in the
        // list too.
        Query query(**reader,
            "SELECT picture FROM candidates UNION SELECT preview FROM candidates UNION SELECT picture FROM pets "
            "UNION SELECT picture FROM jobs UNION SELECT video FROM actions UNION SELECT poster FROM actions UNION SELECT sheet FROM actions");
        while (query.next_row())
            names.push_back(query.text(0));
        if (query.failed())
            return query.error();
        return names;
    }

    Expected<std::optional<PetPack>> find_pet(std::string_view id) override
    {
        auto reader = take_reader();
        if (!reader)
            return Error { reader.error() };
        std::optional<PetPack> found;
        // This query stays on its row while the queries below run. An unfinished read keeps the
        // connection's read snapshot open, so the pet and its pack come from the same state of the
        // database.
        Query query(**reader, "SELECT id, user_id, name, picture, created_at, updated_at FROM pets WHERE id = ?", id);
        if (query.next_row()) {
            found = PetPack { pet_from(query), {} };
            // The highest seq is the newest job. Queued, running and failed jobs are passed over,
            // so an earlier pack stays visible while a new one is being made; with no finished
            // pack, pack stays empty.
            Query newest(**reader,
                "SELECT id FROM jobs WHERE pet_id = ? AND status IN ('succeeded', 'partial') ORDER BY seq DESC LIMIT 1", id);
            if (newest.next_row()) {
                auto pack = read_job(**reader, newest.text(0));
                if (!pack)
                    return Error { pack.error() };
                found->pack = std::move(*pack);
            }
        }
        if (query.failed())
            return query.error();
        return found;
    }

private:
    // The caller provides the connection, so find_pet can read the job within the snapshot it
    // already holds.
    static Expected<std::optional<JobRecord>> read_job(Connection& connection, std::string_view id)
    {
        Query query(connection,
            "SELECT id, pet_id, run_id, user_id, package_key, picture, status, total, completed, failed, error, created_at, updated_at, seq "
            "FROM jobs WHERE id = ?",
            id);
        if (!query.next_row())
            return query.failed() ? Expected<std::optional<JobRecord>>(query.error()) : std::optional<JobRecord> {};
        auto job = job_from(query);
        // job_from reads columns 0 to 12, so index job_columns, 13, is the seq selected after
        // them. A column added to the job record has to go before seq, with job_columns raised to
        // match. The job query is still open here, so the job and its actions agree with each
        // other.
        Query actions(connection, "SELECT key, status, video, poster, duration_ms, error, sheet, sheet_layout FROM actions WHERE job_seq = ? ORDER BY position",
            query.integer(job_columns));
        while (actions.next_row())
            job.actions.push_back(action_from(actions));
        if (actions.failed())
            return actions.error();
        return std::optional<JobRecord> { std::move(job) };
    }

    // Never waits for a busy reader: when the pool is empty it opens another connection.
    // Connections are not closed on return, so the pool grows to the largest number of reads that
    // ran at once.
    Expected<Reader> take_reader()
    {
        {
            // The lock covers just the pool itself. It is released before a new connection is
            // opened, so a slow open does not hold up other readers.
            std::lock_guard lock(m_readers_lock);
            if (!m_readers.empty()) {
                auto reader = std::move(m_readers.back());
                m_readers.pop_back();
                return Reader(*this, std::move(reader));
            }
        }
        auto reader = std::make_unique<Connection>();
        if (auto status = reader->open(m_file); !status)
            return Error { status.error() };
        return Reader(*this, std::move(reader));
    }

public:
    // Public because Reader's destructor calls it. The connection's queries must already be reset,
    // since another thread may take it at once.
    void give_back(std::unique_ptr<Connection> reader)
    {
        std::lock_guard lock(m_readers_lock);
        m_readers.push_back(std::move(reader));
    }

private:

    std::filesystem::path m_file;
    std::mutex m_write_lock;
    Connection m_writer;
    std::mutex m_readers_lock;
    std::vector<std::unique_ptr<Connection>> m_readers;
};

// Defined here because it needs the complete SqliteStore. A moved-from reader has no connection
// and gives nothing back.
Reader::~Reader()
{
    if (m_connection)
        m_store.give_back(std::move(m_connection));
}

}

// The span points at a constant with static storage, so it stays valid for the whole run of the
// program.
std::span<Migration const> sqlite_migrations() { return migrations; }

// The store is handed out once its schema is up to date. On failure the half-opened store is
// destroyed here, which closes its connection.
Expected<std::unique_ptr<Store>> open_sqlite_store(std::filesystem::path const& file)
{
    auto store = std::make_unique<SqliteStore>();
    if (auto status = store->open(file); !status)
        return Error { status.error() };
    return std::unique_ptr<Store>(std::move(store));
}

}
