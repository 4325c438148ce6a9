#!/usr/bin/env bash
# Private PostgreSQL 15 clusters: the embedded one of `make run` under var/,
# and the throw-away ones of `make test`. Meant to be sourced.

PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}

# Runs a command as the cluster's owner: the postgres system user when we are
# root (the server refuses to run as root), ourselves otherwise.
pg_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

pg_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# pg_init DIR PORT MODE: MODE "test" trusts the superuser on loopback (and asks
# a password of every other role); "embedded" asks a password of every role on
# TCP and lets the owner in through the socket.
pg_init() {
  local dir=$1 port=$2 mode=$3
  mkdir -p "$dir"
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir"; fi
  chmod 700 "$dir"
  pg_as_owner "$PG_BIN/initdb" -D "$dir/data" -U postgres -E UTF8 --locale=C.UTF-8 \
    --auth-local=trust --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1 || {
      cat "$dir/initdb.log" >&2; return 1; }
  local extra=""
  if [ "$mode" = test ]; then
    extra="fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 200"
    pg_as_owner sh -c "printf '%s\n' 'local all all trust' 'host all postgres 127.0.0.1/32 trust' 'host all all 127.0.0.1/32 scram-sha-256' > '$dir/data/pg_hba.conf'"
  else
    pg_as_owner sh -c "printf '%s\n' 'local all postgres trust' 'local all all scram-sha-256' 'host all all 127.0.0.1/32 scram-sha-256' 'host all all ::1/128 scram-sha-256' > '$dir/data/pg_hba.conf'"
  fi
  pg_as_owner sh -c "cat >> '$dir/data/postgresql.conf'" <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$dir'
timezone = 'America/Sao_Paulo'
log_timezone = 'America/Sao_Paulo'
$extra
CONF
}

pg_start() {
  local dir=$1
  pg_as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null || {
    cat "$dir/server.log" >&2; return 1; }
}

pg_stop() {
  local dir=$1
  [ -f "$dir/data/postmaster.pid" ] || return 0
  pg_as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
}

pg_running() {
  local dir=$1
  pg_as_owner "$PG_BIN/pg_ctl" -D "$dir/data" status >/dev/null 2>&1
}

# pg_psql DIR PORT [psql args...]: superuser psql through the cluster's socket.
pg_psql() {
  local dir=$1 port=$2; shift 2
  pg_as_owner psql -X -q -v ON_ERROR_STOP=1 -h "$dir" -p "$port" -U postgres "$@"
}
