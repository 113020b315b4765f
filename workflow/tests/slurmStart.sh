#!/usr/bin/env bash
# Starts a one-node SLURM cluster on this machine for the workflow's tests: munged, MariaDB (socket
# only), slurmdbd (accounting, which sacct and Snakemake read), slurmctld and slurmd, each started
# by hand (no init system is assumed) and waited for, every one listening on 127.0.0.1 only.
# Installs the Debian packages it needs when they are missing. Running it again while the cluster
# runs changes nothing; after slurmStop.sh it starts the daemons again on the state kept.
#   slurmStart.sh            # then: export SLURM_CONF=<state>/etc/slurm.conf (printed at the end)
# QUILLSORT_SLURM_DIR names the state folder (default /var/lib/quillsort-slurm): configuration,
# munge key, database, spool, logs and pid files. Exit status: 0 running, 77 cannot run here
# (not root, packages missing and not installable), 1 a daemon failed (its log is named), and
# then the daemons that this start started are stopped again.
set -euo pipefail
exec </dev/null
state=${QUILLSORT_SLURM_DIR:-/var/lib/quillsort-slurm}
cluster=quillsort
account=quillsort
# Jobs of the tests mostly wait on small files: more slots than cores let attempts of one job
# overlap as they do on a real cluster. slurmd takes the node's size from here
# (SlurmdParameters=config_overrides), whatever the machine has.
cpus=${QUILLSORT_SLURM_CPUS:-8}
memory=16000
ports=(6817 6818 6819)

say() { echo "slurmStart: $*" >&2; }
cannot() {
  say "cannot run here: $*"
  exit 77
}

[[ $(id -u) -eq 0 ]] || cannot "the daemons and the packages need root"

# the daemons this run of the script started, stopped again when it fails
started=()
tests=$(dirname "$(realpath "$0")")
stopStarted() {
  local status=$?
  if [[ $status -ne 0 && ${#started[@]} -gt 0 ]]; then
    say "stopping the daemons it started: ${started[*]}"
    bash "$tests/slurmStop.sh" "${started[@]}" || true
  fi
  exit "$status"
}
trap stopStarted EXIT
# a command that fails where no check of ours stands still says so before the script ends
trap 'say "failed: $BASH_COMMAND (line $LINENO)"' ERR

packages=(slurm-wlm slurmdbd slurm-client munge mariadb-server)
missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # The packages' own scripts would start the daemons under their default configuration (MariaDB
  # on port 3306): policy-rc.d refuses that while they install, unless one is there already.
  policy=/usr/sbin/policy-rc.d
  ownPolicy=false
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    ownPolicy=true
  fi
  installed=true
  lock=(-o DPkg::Lock::Timeout=600)
  { apt-get update -qq "${lock[@]}" &&
    apt-get install -y -qq --no-install-recommends "${lock[@]}" "${missing[@]}" >/dev/null; } ||
    installed=false
  [[ $ownPolicy == false ]] || rm -f "$policy"
  [[ $installed == true ]] || cannot "${missing[*]} could not be installed"
fi

etc=$state/etc
log=$state/log
run=$state/run
mkdir -p "$etc" "$log" "$run" "$state/spool/slurmctld" "$state/spool/slurmd"
chmod 755 "$state"
export SLURM_CONF=$etc/slurm.conf
munge=$state/munge
mysql=$state/mysql
socket=$munge/munge.socket
dbSocket=$mysql/mysqld.sock

# the pid files of every daemon, in the order they start
pidFiles=("$munge/munged.pid" "$mysql/mariadbd.pid" "$run/slurmdbd.pid" "$run/slurmctld.pid"
  "$run/slurmd.pid")

# running PIDFILE: the pid file names a live process
running() { [[ -s $1 ]] && kill -0 "$(cat "$1")" 2>/dev/null; }

# With NoInAddrAny, SLURM binds the sockets it opens without an address of its own (all of
# slurmdbd's, whatever DbdAddr says) to the address of the machine's name: a name that does not
# resolve ends slurmdbd, and the 127.0.1.1 that Debian's installer gives the name leaves it where
# its clients do not look. munged and each of SLURM's daemons run in a UTS namespace of their own
# named localhost (127.0.0.1), which the jobs inherit; where none can be made, the machine's name
# must be 127.0.0.1 already.
if unshare --uts true 2>/dev/null; then
  onLocalhost() { unshare --uts sh -c 'hostname localhost && exec "$@"' onLocalhost "$@"; }
else
  name=$(hostname)
  address=$(getent ahostsv4 "$name" | awk 'NR == 1 { print $1 }' || true)
  [[ $address == 127.0.0.1 ]] ||
    cannot "no UTS namespace can be made, and this machine's name '$name' is not 127.0.0.1" \
      "(${address:-not found}), where the daemons must listen"
  onLocalhost() { "$@"; }
fi

# startDaemon NAME LOG COMMAND...: COMMAND starts NAME, which logs to LOG, in its namespace
startDaemon() {
  local name=$1 logFile=$2 status=0
  shift 2
  started+=("$name")
  onLocalhost "$@" || status=$?
  if [[ $status -ne 0 ]]; then
    say "$name did not start (exit status $status); see $logFile:"
    tail -5 "$logFile" >&2 || true
    exit 1
  fi
}

# waitFor WHAT LOG COMMAND...: up to 60 s until COMMAND succeeds
waitFor() {
  local what=$1 logFile=$2
  shift 2
  for _ in $(seq 120); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.5
  done
  say "$what did not come up; see $logFile:"
  tail -5 "$logFile" >&2 || true
  exit 1
}

for port in "${ports[@]}"; do
  owner=$(ss -ltnpH "sport = :$port" | grep -o 'pid=[0-9]*' | head -1 | cut -d= -f2 || true)
  if [[ -n $owner ]] && ! grep -qx "$owner" <(cat "${pidFiles[@]}" 2>/dev/null); then
    cannot "port $port is taken by process $owner, which is not this cluster's"
  fi
done

# munged, as user munge, on its own key and socket
mkdir -p "$munge"
chown munge:munge "$munge"
chmod 755 "$munge"
if [[ ! -s $munge/munge.key ]]; then
  mungekey --create --keyfile="$munge/munge.key"
fi
chown munge:munge "$munge/munge.key"
chmod 600 "$munge/munge.key"
if ! running "$munge/munged.pid"; then
  rm -f "$socket"
  startDaemon munged "$munge/munged.log" runuser -u munge -- munged --key-file="$munge/munge.key" \
    --socket="$socket" --pid-file="$munge/munged.pid" --log-file="$munge/munged.log" \
    --seed-file="$munge/munged.seed"
  waitFor munged "$munge/munged.log" test -S "$socket"
fi

# MariaDB on a socket only; slurmdbd runs as root and logs in as root through that socket
mkdir -p "$mysql"
chown mysql:mysql "$mysql"
if [[ ! -d $mysql/data/mysql ]]; then
  mariadb-install-db --no-defaults --user=mysql --datadir="$mysql/data" \
    --auth-root-authentication-method=socket --skip-test-db >"$mysql/install.log" 2>&1 || {
    say "the database could not be created; see $mysql/install.log"
    exit 1
  }
fi
if ! running "$mysql/mariadbd.pid"; then
  rm -f "$dbSocket"
  started+=(mariadbd)
  mariadbd --no-defaults --user=mysql --datadir="$mysql/data" --socket="$dbSocket" \
    --pid-file="$mysql/mariadbd.pid" --skip-networking --log-error="$mysql/mariadb.log" \
    --innodb-buffer-pool-size=64M </dev/null >/dev/null 2>&1 &
  waitFor MariaDB "$mysql/mariadb.log" mariadb-admin --no-defaults --socket="$dbSocket" ping
fi
mariadb --no-defaults --socket="$dbSocket" -e "CREATE DATABASE IF NOT EXISTS slurm_acct_db"

# The configuration, written every time so that a changed script takes effect at the next start
cat >"$etc/slurmdbd.conf" <<EOF
AuthType=auth/munge
AuthInfo=socket=$socket
DbdHost=localhost
DbdAddr=127.0.0.1
DbdPort=${ports[2]}
CommunicationParameters=NoInAddrAny
SlurmUser=root
PidFile=$run/slurmdbd.pid
LogFile=$log/slurmdbd.log
StorageType=accounting_storage/mysql
StorageHost=localhost
StorageUser=root
StorageLoc=slurm_acct_db
EOF
chmod 600 "$etc/slurmdbd.conf"
cat >"$etc/slurm.conf" <<EOF
ClusterName=$cluster
SlurmctldHost=localhost
SlurmctldPort=${ports[0]}
SlurmdPort=${ports[1]}
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$state/spool/slurmctld
SlurmdSpoolDir=$state/spool/slurmd
SlurmctldPidFile=$run/slurmctld.pid
SlurmdPidFile=$run/slurmd.pid
SlurmctldLogFile=$log/slurmctld.log
SlurmdLogFile=$log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
AccountingStorageType=accounting_storage/slurmdbd
AccountingStorageHost=localhost
AccountingStoragePort=${ports[2]}
# the munge socket of the connections to slurmdbd, which AuthInfo does not set
AccountingStoragePass=$socket
ReturnToService=2
SlurmdParameters=config_overrides
KillWait=10
InactiveLimit=0
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=$cluster Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF

if ! running "$run/slurmdbd.pid"; then
  startDaemon slurmdbd "$log/slurmdbd.log" env MYSQL_UNIX_PORT="$dbSocket" slurmdbd
  waitFor slurmdbd "$log/slurmdbd.log" sacctmgr -n list cluster
fi
if [[ -z $(sacctmgr -n -P list cluster "$cluster" format=cluster) ]]; then
  sacctmgr -i add cluster "$cluster" >/dev/null
fi
if ! running "$run/slurmctld.pid"; then
  startDaemon slurmctld "$log/slurmctld.log" slurmctld
  waitFor slurmctld "$log/slurmctld.log" scontrol ping
fi
if ! running "$run/slurmd.pid"; then
  startDaemon slurmd "$log/slurmd.log" slurmd -N localhost
fi
user=$(id -un)
if [[ -z $(sacctmgr -n -P list account "$account" format=account) ]]; then
  sacctmgr -i add account "$account" cluster="$cluster" description="workflow tests" \
    organization=quillsort >/dev/null
fi
if ! sacctmgr -n -P list user "$user" withassoc format=account | grep -qx "$account"; then
  sacctmgr -i add user "$user" account="$account" defaultaccount="$account" >/dev/null
fi
nodeIdle() { [[ $(sinfo -h -n localhost -o %t) == idle ]]; }
waitFor "the node" "$log/slurmd.log" nodeIdle

# Every daemon of the cluster listens on 127.0.0.1 only
pids=$(cat "${pidFiles[@]}")
while read -r address process; do
  for pid in $(grep -o 'pid=[0-9]*' <<<"$process" | cut -d= -f2 || true); do
    if grep -qx "$pid" <<<"$pids" && [[ $address != 127.0.0.1:* ]]; then
      say "process $pid listens on $address, beyond 127.0.0.1"
      exit 1
    fi
  done
done < <(ss -ltnpH | awk '{ print $4, $6 }')
say "running; use it with: export SLURM_CONF=$SLURM_CONF"
