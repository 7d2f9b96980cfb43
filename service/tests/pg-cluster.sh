#!/usr/bin/env bash
# A throw-away PostgreSQL server for the tests and benchmarks: initdb in a fresh temporary
# folder, listening on a free loopback port only, as an unprivileged user when run as root.
# It never touches a system database.
#
#   pg-cluster.sh start           prints "<folder> <url>" once the server takes connections
#   pg-cluster.sh stop FOLDER     stops it, keeping its data (start-again brings it back)
#   pg-cluster.sh start-again FOLDER
#   pg-cluster.sh remove FOLDER   stops it and deletes the folder
#   pg-cluster.sh run COMMAND...  runs COMMAND with ZUB_TEST_POSTGRES set to the server's URL,
#                                 then removes the server; COMMAND's exit status is kept
set -euo pipefail

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
  echo "pg-cluster: PostgreSQL's server programs are not installed (Debian package postgresql)" >&2
  exit 3
fi

# PostgreSQL refuses to run as root.
as_owner=()
if [ "$(id -u)" -eq 0 ]; then
  as_owner=(runuser -u nobody --)
fi

free_port() {
  node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })'
}

server_up() {
  local folder=$1
  local port
  port=$(cat "$folder/port")
  # Short checkpoints and no fsync: a test server holds nothing worth keeping.
  "${as_owner[@]}" "$bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 30 \
    -o "-p $port -k $folder -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off -c max_connections=100" \
    start >/dev/null
}

server_down() {
  local folder=$1
  [ -f "$folder/data/postmaster.pid" ] || return 0
  "${as_owner[@]}" "$bin/pg_ctl" -D "$folder/data" -m fast -w -t 30 stop >/dev/null
}

start() {
  local folder
  folder=$(mktemp -d "${TMPDIR:-/tmp}/zub-pg.XXXXXX")
  chmod 755 "$folder"
  [ ${#as_owner[@]} -eq 0 ] || chown nobody "$folder"
  "${as_owner[@]}" "$bin/initdb" -D "$folder/data" -U zub --auth=trust --no-sync -E UTF8 --locale=C.UTF-8 >"$folder/initdb.log" 2>&1 || {
    cat "$folder/initdb.log" >&2
    return 1
  }
  local tries=0
  while :; do
    free_port >"$folder/port"
    server_up "$folder" && break
    tries=$((tries + 1))
    if [ $tries -ge 3 ]; then
      cat "$folder/server.log" >&2
      return 1
    fi
  done
  echo "$folder postgresql://zub@127.0.0.1:$(cat "$folder/port")/postgres"
}

remove() {
  local folder=$1
  case "$folder" in
    */zub-pg.*) ;;
    *) echo "pg-cluster: $folder is not a folder this script made" >&2; return 1 ;;
  esac
  server_down "$folder" || true
  rm -rf "$folder"
}

case "${1:-}" in
  start) start ;;
  stop) server_down "$2" ;;
  start-again) server_up "$2" ;;
  remove) remove "$2" ;;
  run)
    shift
    if server=$(start); then
      read -r folder url <<<"$server"
      trap 'remove "$folder"' EXIT
      status=0
      ZUB_TEST_POSTGRES=$url "$@" || status=$?
      exit $status
    fi
    echo "pg-cluster: PostgreSQL could not be started; running without it" >&2
    "$@"
    ;;
  *)
    sed -n '2,12p' "$0" >&2
    exit 2
    ;;
esac
