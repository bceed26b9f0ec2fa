# Support for tests: starts and stops a private sshd and a one-node Slurm.
# shellcheck shell=bash
#
# Source this file from bash; it defines functions and sets no shell options.
#
#   freeport             prints a free TCP port on 127.0.0.1
#   startsshd DIR        sshd on 127.0.0.1 that lets the current user in by
#                        key; sets and exports SSHD_PORT, SSHD_PID,
#                        SSHD_LOGIN (a host alias), SSHD_SSH_CONFIG (the
#                        client configuration) and SSHD_SSH ("ssh -F ...")
#   stopsshd DIR         stops it
#   startslurm DIR       munged, slurmctld and slurmd for one idle node (root
#                        only); sets and exports SLURM_CONF, which the
#                        Slurm commands read, and SLURMTEST_NODE,
#                        SLURMTEST_CPUS, SLURMTEST_CTLD_PORT,
#                        SLURMTEST_D_PORT and SLURMTEST_MUNGE_SOCKET
#   stopslurm DIR        cancels the jobs left and stops the three
#   skipwithout REASON   ends a test that cannot have its daemons: status 77,
#                        or 1 when SGFNUM_REQUIRE_DAEMONS=1
#
# A caller:
#
#   . testing/daemons.sh
#   dir=$(mktemp -d); trap 'stopsshd "$dir"; stopslurm "$dir"; rm -rf "$dir"' EXIT
#   startsshd "$dir" || exit 77
#   parallel --will-cite --ssh "$SSHD_SSH" --sshlogin "$SSHD_LOGIN" cmd ::: args
#   startslurm "$dir" || exit 77
#   sbatch --wait --array=0-3 job.sh
#
# Each start function returns non-zero, with the reason on stderr, when its
# daemons cannot run here, and leaves nothing running behind it then; the
# caller decides whether that is a skip or a failure. Every file a daemon
# needs (keys, configuration, pid files, logs, state) lives in DIR, so two
# runs with different folders do not meet; sshd and Slurm may share one.
# The stop functions read the pids from DIR, so they work from an EXIT trap
# or another shell, and do nothing when there is nothing to stop; call them
# before DIR is removed. The daemons are not children of the caller: a plain
# "wait" does not wait for them.

# Seconds each start function waits for its daemons to become usable.
DAEMONS_START_TIMEOUT=${DAEMONS_START_TIMEOUT:-30}

_daemons_say() {
  printf '%s\n' "daemons.sh: $*" >&2
}

# Prints an absolute, physical form of the folder $1, which must exist.
_daemons_dir() {
  if [ -z "${1:-}" ] || [ ! -d "$1" ]; then
    _daemons_say "not a folder: '${1:-}'"
    return 1
  fi
  (cd "$1" && pwd -P)
}

# Succeeds when some socket, in any state, uses local TCP port $1.
_daemons_port_used() {
  local port=$1
  if command -v ss >/dev/null 2>&1; then
    [ -n "$(ss -Htan "sport = :$port" 2>/dev/null)" ]
    return
  fi
  # Without ss, a connection that succeeds means someone listens.
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
}

# Takes a reason; ends a test that cannot get the daemons it needs: a skip
# (status 77, the reason on standard error), or a failure (status 1) when
# SGFNUM_REQUIRE_DAEMONS=1 says that they must run.
skipwithout() {
  if [ "${SGFNUM_REQUIRE_DAEMONS:-0}" = 1 ]; then
    echo "FAIL: $* (SGFNUM_REQUIRE_DAEMONS=1)" >&2
    exit 1
  fi
  echo "SKIP: $*" >&2
  exit 77
}

# Prints a TCP port on 127.0.0.1 that nothing uses now. It is taken at
# random below the kernel's range of ephemeral ports, so outgoing
# connections do not take it meanwhile, and two runs at once are unlikely
# to pick the same; the start functions still retry on a failed bind.
freeport() {
  local low=20000 high=32767 ephemeral port tries
  if read -r ephemeral _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null &&
    [ "$ephemeral" -gt $((low + 1000)) ]; then
    high=$((ephemeral - 1))
  fi
  for ((tries = 0; tries < 200; tries++)); do
    port=$((low + (RANDOM * 32768 + RANDOM) % (high - low + 1)))
    if ! _daemons_port_used "$port"; then
      printf '%s\n' "$port"
      return 0
    fi
  done
  _daemons_say "no free port found between $low and $high"
  return 1
}

# Succeeds while process $1 exists and is not a zombie. The daemons are no
# children of ours, so they stay zombies until whoever adopted them reaps
# them; a zombie no longer holds ports or files.
_daemons_alive() {
  local pid=$1 state
  [ -n "$pid" ] || return 1
  kill -0 "$pid" 2>/dev/null || return 1
  state=$(sed -n 's/^State:[[:space:]]*\([A-Za-z]\).*/\1/p' "/proc/$pid/status" 2>/dev/null)
  [ "$state" != Z ] && [ "$state" != X ]
}

# Stops the process whose pid is in file $1, waiting until it is gone:
# SIGTERM first, SIGKILL after $2 seconds (default 10). Removes the file.
_daemons_stop_pidfile() {
  local file=$1 grace=${2:-10} pid deadline
  [ -f "$file" ] || return 0
  pid=$(_daemons_pid "$file")
  if [ -z "$pid" ]; then
    rm -f "$file"
    return 0
  fi
  if _daemons_alive "$pid"; then
    kill -TERM "$pid" 2>/dev/null
    deadline=$((SECONDS + grace))
    while _daemons_alive "$pid" && [ "$SECONDS" -lt "$deadline" ]; do
      sleep 0.1
    done
    if _daemons_alive "$pid"; then
      _daemons_say "pid $pid did not stop on SIGTERM in ${grace}s; killing it"
      kill -KILL "$pid" 2>/dev/null
      deadline=$((SECONDS + 5))
      while _daemons_alive "$pid" && [ "$SECONDS" -lt "$deadline" ]; do
        sleep 0.1
      done
    fi
  fi
  _daemons_dead+=("$pid")
  if _daemons_alive "$pid"; then
    _daemons_say "pid $pid is still there"
    return 1
  fi
  rm -f "$file"
  return 0
}

# A stopped daemon is reaped by whoever adopted it, on some machines only
# every second or two. Waits up to 3 seconds for the pids that
# _daemons_stop_pidfile stopped to vanish, so that a look at the process
# list right after a stop function shows no zombie of ours.
_daemons_dead=()
_daemons_wait_reaped() {
  local pid deadline=$((SECONDS + 3))
  for pid in "${_daemons_dead[@]}"; do
    while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
      sleep 0.05
    done
  done
  _daemons_dead=()
  return 0
}

# Runs "$@" in the background, detached from this shell, with no input and
# its output added to log $2, and writes its pid to file $1 before it
# returns. The daemons run in their foreground modes, so that this pid is
# the daemon itself from the start; and as the launching subshell exits at
# once, the daemon is no child of the caller, whose plain "wait" does not
# wait for it.
_daemons_launch() {
  local pidfile=$1 log=$2
  shift 2
  ("$@" </dev/null >>"$log" 2>&1 & printf '%s\n' "$!" >"$pidfile")
}

# Prints the pid in file $1, or nothing.
_daemons_pid() {
  local pid=
  [ -s "$1" ] && read -r pid <"$1"
  case $pid in
    '' | *[!0-9]*) ;;
    *) printf '%s\n' "$pid" ;;
  esac
}

# Prints the last lines of log $1 on stderr, to say why a daemon failed.
_daemons_log_tail() {
  if [ -s "$1" ]; then
    _daemons_say "last lines of $1:"
    tail -n 15 "$1" | sed 's/^/    /' >&2
  fi
}

# ---------------------------------------------------------------- sshd

startsshd() {
  local dir user port attempt pid deadline status tool
  dir=$(_daemons_dir "${1:-}") || return 1
  if [ ! -x /usr/sbin/sshd ]; then
    _daemons_say "cannot start sshd: /usr/sbin/sshd is missing"
    return 1
  fi
  for tool in ssh ssh-keygen; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      _daemons_say "cannot start sshd: $tool is missing"
      return 1
    fi
  done
  if [ -n "$(_daemons_pid "$dir/sshd.pid")" ]; then
    _daemons_say "an sshd may already run for $dir (sshd.pid exists)"
    return 1
  fi
  user=$(id -un) || return 1
  if [ "$(id -u)" -eq 0 ] && [ ! -d /run/sshd ]; then
    # The privilege separation of a root sshd chroots its children there.
    if ! mkdir -m 0755 /run/sshd && [ ! -d /run/sshd ]; then
      _daemons_say "cannot start sshd: cannot make /run/sshd"
      return 1
    fi
  fi

  rm -f "$dir/ssh_host_ed25519_key" "$dir/ssh_host_ed25519_key.pub" \
    "$dir/id_ed25519" "$dir/id_ed25519.pub"
  if ! ssh-keygen -q -t ed25519 -N '' -C sshd-host -f "$dir/ssh_host_ed25519_key" ||
    ! ssh-keygen -q -t ed25519 -N '' -C sshd-client -f "$dir/id_ed25519"; then
    _daemons_say "cannot start sshd: ssh-keygen failed"
    return 1
  fi
  cp "$dir/id_ed25519.pub" "$dir/authorized_keys"
  chmod 0600 "$dir/authorized_keys"

  for ((attempt = 1; attempt <= 5; attempt++)); do
    port=$(freeport) || return 1
    # Many connections at once are normal when GNU parallel runs a job per
    # slot, so the limits on unauthenticated connections are raised.
    cat >"$dir/sshd_config" <<EOF
ListenAddress 127.0.0.1:$port
HostKey $dir/ssh_host_ed25519_key
PidFile none
AuthorizedKeysFile $dir/authorized_keys
AllowUsers $user
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
HostbasedAuthentication no
UsePAM no
StrictModes no
PrintMotd no
PrintLastLog no
X11Forwarding no
MaxStartups 200
MaxSessions 200
LogLevel VERBOSE
EOF
    if ! /usr/sbin/sshd -t -f "$dir/sshd_config" 2>"$dir/sshd.check"; then
      _daemons_say "cannot start sshd: its configuration is refused"
      _daemons_log_tail "$dir/sshd.check"
      return 1
    fi

    # The client side: a host alias that carries everything, so that a
    # caller needs only "ssh -F $dir/ssh_config sshd-test".
    printf '[127.0.0.1]:%s %s\n' "$port" \
      "$(cut -d' ' -f1,2 "$dir/ssh_host_ed25519_key.pub")" >"$dir/known_hosts"
    cat >"$dir/ssh_config" <<EOF
Host sshd-test
  HostName 127.0.0.1
  Port $port
  User $user
  IdentityFile $dir/id_ed25519
  IdentitiesOnly yes
  UserKnownHostsFile $dir/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking no
  CheckHostIP no
  BatchMode yes
  PasswordAuthentication no
  KbdInteractiveAuthentication no
  ForwardAgent no
  ForwardX11 no
  ControlMaster no
  ControlPath none
  ConnectTimeout 5
  ServerAliveInterval 5
  ServerAliveCountMax 6
  LogLevel ERROR
EOF
    chmod 0600 "$dir/ssh_config"

    : >"$dir/sshd.log"
    # -D: no fork, so the pid is sshd's own; -E: its log.
    _daemons_launch "$dir/sshd.pid" "$dir/sshd.out" \
      /usr/sbin/sshd -D -f "$dir/sshd_config" -E "$dir/sshd.log"
    pid=$(_daemons_pid "$dir/sshd.pid")

    # Ready when a command really runs through it. ssh says 255 for a
    # failed connection or login, which may pass; any other failure is the
    # remote side refusing to run commands (a nologin shell, say) and will
    # not.
    deadline=$((SECONDS + DAEMONS_START_TIMEOUT))
    while :; do
      status=0
      timeout 10 ssh -F "$dir/ssh_config" sshd-test true </dev/null 2>"$dir/ssh.check" || status=$?
      [ "$status" -eq 0 ] && break
      # A refused login stays refused: a locked account, say.
      grep -q "Permission denied" "$dir/ssh.check" && status=1
      if ! _daemons_alive "$pid" && grep -q 'Address already in use' "$dir/sshd.log"; then
        _daemons_stop_pidfile "$dir/sshd.pid"
        continue 2
      fi
      if { [ "$status" -ne 255 ] && [ "$status" -ne 124 ]; } ||
        ! _daemons_alive "$pid" || [ "$SECONDS" -ge "$deadline" ]; then
        _daemons_say "cannot run a command through sshd on port $port"
        _daemons_log_tail "$dir/ssh.check"
        _daemons_log_tail "$dir/sshd.out"
        _daemons_log_tail "$dir/sshd.log"
        _daemons_stop_pidfile "$dir/sshd.pid"
        _daemons_wait_reaped
        return 1
      fi
      sleep 0.1
    done

    SSHD_PORT=$port
    SSHD_PID=$pid
    SSHD_LOGIN=sshd-test
    SSHD_SSH_CONFIG=$dir/ssh_config
    SSHD_SSH="ssh -F $dir/ssh_config"
    export SSHD_PORT SSHD_PID SSHD_LOGIN SSHD_SSH_CONFIG SSHD_SSH
    return 0
  done
  _daemons_wait_reaped
  _daemons_say "cannot start sshd: every port tried was taken"
  return 1
}

stopsshd() {
  local dir status=0
  dir=$(_daemons_dir "${1:-}") || return 1
  _daemons_stop_pidfile "$dir/sshd.pid" || status=1
  _daemons_wait_reaped
  return "$status"
}

# ---------------------------------------------------------------- Slurm

# munged wants everyone to be able to reach its socket: every folder from /
# down to $1 must be searchable by all. The folders of ours that are not
# (mktemp -d makes them 0700) get search permission only, not read; any
# other such folder is an error.
_daemons_searchable() {
  local path=$1 me mode owner
  me=$(id -u)
  while [ -n "$path" ]; do
    read -r mode owner < <(stat -c '%a %u' "$path") || return 1
    if (((8#$mode & 8#001) == 0)); then
      if [ "$owner" != "$me" ] || ! chmod a+x "$path"; then
        _daemons_say "cannot start Slurm: munged needs $path to be searchable by all (chmod a+x)"
        return 1
      fi
    fi
    [ "$path" = / ] && break
    path=$(dirname "$path")
  done
  return 0
}

# Stops whatever startslurm started in $1, newest first.
_daemons_stop_slurm_daemons() {
  local dir=$1 status=0
  _daemons_stop_pidfile "$dir/slurmd.pid" || status=1
  _daemons_stop_pidfile "$dir/slurmctld.pid" || status=1
  _daemons_stop_pidfile "$dir/munged.pid" || status=1
  _daemons_wait_reaped
  return "$status"
}

startslurm() {
  local dir tool node cpus hw ctldport dport attempt deadline state name
  local mungepid ctldpid dpid
  dir=$(_daemons_dir "${1:-}") || return 1
  for tool in /usr/sbin/munged /usr/sbin/slurmctld /usr/sbin/slurmd; do
    if [ ! -x "$tool" ]; then
      _daemons_say "cannot start Slurm: $tool is missing"
      return 1
    fi
  done
  for tool in sinfo squeue scancel munge unmunge; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      _daemons_say "cannot start Slurm: $tool is missing"
      return 1
    fi
  done
  if [ "$(id -u)" -ne 0 ]; then
    _daemons_say "cannot start Slurm: slurmd must run as root"
    return 1
  fi
  for name in munged slurmctld slurmd; do
    if [ -n "$(_daemons_pid "$dir/$name.pid")" ]; then
      _daemons_say "Slurm may already run for $dir ($name.pid exists)"
      return 1
    fi
  done

  _daemons_searchable "$dir" || return 1
  # munged also refuses group or other write permission on its folders.
  chmod 0755 "$dir" || return 1

  # ---- munged, with its own key and socket
  rm -f "$dir/munge.key"
  if ! dd if=/dev/urandom of="$dir/munge.key" bs=1024 count=1 status=none; then
    _daemons_say "cannot start Slurm: cannot write a munge key"
    return 1
  fi
  chmod 0400 "$dir/munge.key"
  : >"$dir/munged.log"
  chmod 0640 "$dir/munged.log"
  _daemons_launch "$dir/munged.pid" "$dir/munged.out" \
    /usr/sbin/munged --foreground --key-file="$dir/munge.key" \
    --socket="$dir/munge.socket" --pid-file="$dir/munged.daemon.pid" \
    --log-file="$dir/munged.log" --seed-file="$dir/munged.seed" --num-threads=4
  mungepid=$(_daemons_pid "$dir/munged.pid")
  # Ready when a credential made through the socket decodes through it.
  deadline=$((SECONDS + DAEMONS_START_TIMEOUT))
  until [ -S "$dir/munge.socket" ] &&
    munge -n -S "$dir/munge.socket" 2>/dev/null | unmunge -S "$dir/munge.socket" >/dev/null 2>&1; do
    if ! _daemons_alive "$mungepid" || [ "$SECONDS" -ge "$deadline" ]; then
      _daemons_say "cannot start munged"
      _daemons_log_tail "$dir/munged.out"
      _daemons_log_tail "$dir/munged.log"
      _daemons_stop_slurm_daemons "$dir"
      return 1
    fi
    sleep 0.05
  done

  # ---- the node as slurmd sees it
  hw=$(/usr/sbin/slurmd -C 2>/dev/null | head -n 1)
  node=$(printf '%s\n' "$hw" | sed -n 's/^NodeName=\([^ ]*\).*/\1/p')
  cpus=$(printf '%s\n' "$hw" | sed -n 's/.* CPUs=\([0-9]*\).*/\1/p')
  if [ -z "$node" ] || [ -z "$cpus" ]; then
    _daemons_say "cannot start Slurm: 'slurmd -C' says no node name or CPU count"
    _daemons_stop_slurm_daemons "$dir"
    return 1
  fi
  # Boards, sockets, cores and threads as slurmd counts them; the memory is
  # left out, as a node that reports less than its configuration drains.
  hw=$(printf '%s\n' "$hw" | grep -o -E '(CPUs|Boards|SocketsPerBoard|CoresPerSocket|ThreadsPerCore)=[0-9]+' | tr '\n' ' ')

  mkdir -p "$dir/slurm-state" "$dir/slurmd-spool"
  chmod 0755 "$dir/slurm-state" "$dir/slurmd-spool"

  for ((attempt = 1; attempt <= 5; attempt++)); do
    ctldport=$(freeport) || break
    dport=$(freeport) || break
    [ "$ctldport" != "$dport" ] || continue
    # MinJobAge below 6 keeps "sbatch --wait" polling every 2 seconds
    # instead of backing off to 8 and 32; finished jobs are then forgotten
    # some seconds after they end. KillWait and the timeouts are short so
    # that a test does not wait long on a stuck step or node.
    cat >"$dir/slurm.conf" <<EOF
ClusterName=sgfnumtest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctldport
SlurmdPort=$dport
AuthType=auth/munge
AuthInfo=socket=$dir/munge.socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$dir/slurm-state
SlurmdSpoolDir=$dir/slurmd-spool
SlurmctldPidFile=$dir/slurmctld.daemon.pid
SlurmdPidFile=$dir/slurmd.daemon.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
MpiDefault=none
ReturnToService=2
MailProg=/bin/true
SlurmctldTimeout=30
SlurmdTimeout=30
MessageTimeout=10
InactiveLimit=0
KillWait=5
MinJobAge=5
NodeName=$node NodeAddr=127.0.0.1 ${hw}State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
    export SLURM_CONF=$dir/slurm.conf
    : >"$dir/slurmctld.log"
    : >"$dir/slurmd.log"

    # -D: no fork, so the pids are the daemons' own; -c: no state of an
    # earlier run in this folder comes back.
    _daemons_launch "$dir/slurmctld.pid" "$dir/slurmctld.out" \
      /usr/sbin/slurmctld -D -c -f "$dir/slurm.conf"
    _daemons_launch "$dir/slurmd.pid" "$dir/slurmd.out" \
      /usr/sbin/slurmd -D -f "$dir/slurm.conf"
    ctldpid=$(_daemons_pid "$dir/slurmctld.pid")
    dpid=$(_daemons_pid "$dir/slurmd.pid")

    # Ready when the controller answers and has the node idle.
    deadline=$((SECONDS + DAEMONS_START_TIMEOUT))
    while :; do
      state=$(timeout 10 sinfo -h -n "$node" -o %t 2>/dev/null | head -n 1)
      [ "$state" = idle ] && break
      if { ! _daemons_alive "$ctldpid" || ! _daemons_alive "$dpid"; } &&
        grep -q 'Address already in use' "$dir"/slurmctld.log "$dir"/slurmd.log \
          "$dir"/slurmctld.out "$dir"/slurmd.out 2>/dev/null; then
        _daemons_stop_pidfile "$dir/slurmd.pid"
        _daemons_stop_pidfile "$dir/slurmctld.pid"
        continue 2
      fi
      if [ "$SECONDS" -ge "$deadline" ] || ! _daemons_alive "$ctldpid" ||
        ! _daemons_alive "$dpid"; then
        _daemons_say "Slurm did not get node $node idle in ${DAEMONS_START_TIMEOUT}s (state: '${state:-none}')"
        for name in slurmctld.out slurmctld.log slurmd.out slurmd.log; do
          _daemons_log_tail "$dir/$name"
        done
        _daemons_stop_slurm_daemons "$dir"
        return 1
      fi
      sleep 0.1
    done

    SLURMTEST_NODE=$node
    SLURMTEST_CPUS=$cpus
    SLURMTEST_CTLD_PORT=$ctldport
    SLURMTEST_D_PORT=$dport
    SLURMTEST_MUNGE_SOCKET=$dir/munge.socket
    export SLURMTEST_NODE SLURMTEST_CPUS SLURMTEST_CTLD_PORT SLURMTEST_D_PORT SLURMTEST_MUNGE_SOCKET
    return 0
  done
  _daemons_say "cannot start Slurm: no pair of free ports worked"
  _daemons_stop_slurm_daemons "$dir"
  return 1
}

stopslurm() {
  local dir jobs deadline conf
  dir=$(_daemons_dir "${1:-}") || return 1
  conf=$dir/slurm.conf
  # Jobs still there are cancelled first, so that no step outlives slurmd.
  if _daemons_alive "$(_daemons_pid "$dir/slurmctld.pid")" && [ -f "$conf" ]; then
    mapfile -t jobs < <(SLURM_CONF=$conf timeout 10 squeue -h -o %A 2>/dev/null)
    if [ "${#jobs[@]}" -gt 0 ]; then
      SLURM_CONF=$conf timeout 10 scancel --quiet --full "${jobs[@]}" 2>/dev/null
      deadline=$((SECONDS + 15))
      while [ -n "$(SLURM_CONF=$conf timeout 10 squeue -h -t running,completing -o %A 2>/dev/null)" ] &&
        [ "$SECONDS" -lt "$deadline" ]; do
        sleep 0.2
      done
    fi
  fi
  _daemons_stop_slurm_daemons "$dir"
}
