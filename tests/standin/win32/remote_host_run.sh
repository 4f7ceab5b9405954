#!/usr/bin/env bash
# palvo-host with the module's remote-control server turned on, and a native
# client (remote_client.py, not under Wine) talking to it over loopback while
# the host runs its script.
#
#   remote_host_run.sh ARGS...
#
# ARGS are run-host.sh's (--work among them). The server's port is chosen at
# random in 20000..39999 among the free ones and set as RemoteListen
# "127.0.0.1:PORT" in the prefix; when nothing listened there after all (a
# program took the port meanwhile), the run is tried again on another port,
# three times in all.
set -u
here=$(cd "$(dirname "$0")" && pwd)
run_host="$here/../../support/wine/run-host.sh"

work=
args=("$@")
for ((i = 0; i < ${#args[@]}; ++i)); do
  [ "${args[i]}" = --work ] && work="${args[i + 1]:-}"
done
[ -n "$work" ] || { echo "remote_host_run.sh: --work DIR is needed" >&2; exit 2; }
command -v python3 >/dev/null || { echo "remote_host_run.sh: python3 is needed for the client" >&2; exit 2; }

free_port() {
  python3 - <<'PY'
import random, socket
for _ in range(200):
    port = random.randrange(20000, 40000)
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break
PY
}

for attempt in 1 2 3; do
  port=$(free_port)
  [ -n "$port" ] || { echo "remote_host_run.sh: no free port found" >&2; exit 1; }
  echo "remote_host_run.sh: attempt $attempt on 127.0.0.1:$port"
  PALVO_HOST_TIMEOUT=${PALVO_HOST_TIMEOUT:-120} "$run_host" "${args[@]}" \
    --remote-listen "127.0.0.1:$port" \
    --client "python3 '$here/remote_client.py' $port \"\$PALVO_HOST_WORK\""
  status=$?
  if [ $status -eq 0 ]; then
    echo "remote_host_run.sh: the client said:"
    cat "$work/client.txt"
  fi
  if [ "$(cat "$work/client.status" 2>/dev/null)" != 75 ]; then exit $status; fi
done
echo "remote_host_run.sh: nothing listened on the chosen ports" >&2
exit 1
