// The PostgreSQL schema, one numbered step at a time. Never edit a step that has shipped;
// add the next one.

#include "store/migrations.h"

#include <array>

namespace zub::store {

namespace {

// Versions must rise through the array, because a database records only which versions it has and
// skips those up to its highest: one at version 1 runs step 2 alone, a new one runs both. Identity
// columns named seq give rows an order that equal created_at values cannot blur. The '' defaults
// stand for a value not produced yet, and in step 2 they also let the NOT NULL columns be added to
// a table that already has rows. The index actions_by_status matches the filter and order of a
// claim, and jobs_by_pet the search for a pet's latest finished job.
constexpr std::array<Migration, 2> migrations { {
    { 1, "users, pets, candidates, jobs and their actions", R"sql(
CREATE TABLE users (
    id text PRIMARY KEY,
    current_pet_id text,
    updated_at bigint NOT NULL
);
CREATE TABLE pets (
    id text PRIMARY KEY,
    seq bigint GENERATED ALWAYS AS IDENTITY,
    user_id text NOT NULL,
    name text NOT NULL,
    picture text NOT NULL,
    created_at bigint NOT NULL,
    updated_at bigint NOT NULL
);
CREATE INDEX pets_by_user ON pets (user_id, created_at, seq);
CREATE TABLE candidates (
    picture text PRIMARY KEY,
    preview text NOT NULL,
    key text NOT NULL,
    label text NOT NULL,
    upload_id text NOT NULL,
    created_at bigint NOT NULL
);
CREATE TABLE jobs (
    seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    id text NOT NULL UNIQUE,
    pet_id text NOT NULL,
    run_id text NOT NULL,
    user_id text NOT NULL,
    package_key text NOT NULL,
    picture text NOT NULL,
    status text NOT NULL,
    total integer NOT NULL,
    completed integer NOT NULL DEFAULT 0,
    failed integer NOT NULL DEFAULT 0,
    error text NOT NULL DEFAULT '',
    created_at bigint NOT NULL,
    updated_at bigint NOT NULL
);
CREATE INDEX jobs_by_status ON jobs (status);
CREATE INDEX jobs_by_pet ON jobs (pet_id, status, seq);
-- lease_owner names the process holding a running action; only it may renew or finish it.
CREATE TABLE actions (
    job_seq bigint NOT NULL REFERENCES jobs (seq),
    position integer NOT NULL,
    key text NOT NULL,
    status text NOT NULL,
    video text NOT NULL DEFAULT '',
    poster text NOT NULL DEFAULT '',
    duration_ms integer NOT NULL DEFAULT 0,
    error text NOT NULL DEFAULT '',
    lease_until bigint NOT NULL DEFAULT 0,
    lease_owner text NOT NULL DEFAULT '',
    PRIMARY KEY (job_seq, position)
);
CREATE INDEX actions_by_status ON actions (status, job_seq, position);
)sql" },
    { 2, "each action's frame sheet", R"sql(
ALTER TABLE actions ADD COLUMN sheet text NOT NULL DEFAULT '', ADD COLUMN sheet_layout text NOT NULL DEFAULT '';
)sql" },
} };

}

// The span points at a constant array that lives as long as the program, so callers may keep it.
std::span<Migration const> postgres_migrations() { return migrations; }

}
