# What the shell tests share, sourced by each at its start (after its arguments):
# - $work, a directory of its own, removed at exit (with a gdb server still running, stopped);
# - fails, the count of failures, and `fail WORDS`, which prints "FAIL [SUBJECT: ]WORDS" (SUBJECT
#   is $subject when the test sets it: the case at hand) and counts one;
# - `start_gdb_server TOOL SCENARIO ARGS...`, a `cpboot-vp run --gdb 0` in the background, and
#   `gdb_session GDB IMAGE GDB-ARGS...`, a batch GDB connected to it until the run ends.
work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
fails=0

fail() {
  echo "FAIL ${subject:+$subject: }$*"
  fails=$((fails + 1))
}

# Runs `TOOL run SCENARIO --gdb 0 ARGS...` in the background for at most 120 seconds, its stderr
# in $work/stderr; sets server_pid to its process and gdb_port to the port its server listens on,
# read from its stderr (empty when none is printed within 10 seconds).
start_gdb_server() {
  local tool=$1 scenario=$2
  shift 2
  timeout 120 "$tool" run "$scenario" --gdb 0 "$@" 2>"$work/stderr" &
  server_pid=$!
  gdb_port=
  for _ in $(seq 100); do
    gdb_port=$(sed -n 's/^cpboot-vp: gdb server on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$work/stderr")
    [ -n "$gdb_port" ] && break
    sleep 0.1
  done
}

# Runs GDB in batch mode on IMAGE, connected to the server that start_gdb_server started, with
# GDB-ARGS (its -ex commands) and for at most 120 seconds, then waits for the server: the
# transcript in $work/gdb.out and $out, the exit status of cpboot-vp in $rc.
gdb_session() {
  local gdb=$1 image=$2
  shift 2
  timeout 120 "$gdb" -nx -batch -ex 'set confirm off' -ex "target remote 127.0.0.1:$gdb_port" \
    "$@" "$image" >"$work/gdb.out" 2>&1
  wait "$server_pid"
  rc=$?
  server_pid=
  out=$(cat "$work/gdb.out")
}
