# Sourced by the project's commands: the machine's one-time set-up on a
# Debian 12 machine (packages, and for the aarch64 suite the arm64
# architecture and the binfmt_misc handler of qemu-aarch64) and the tracing
# daemon. Only the set-up needs root: as root it is done directly, for an
# ordinary user through sudo, each step announced with what it asks for and
# why; everything else runs as whoever runs the command. An ordinary user
# without sudo gets the list of what to ask an administrator for, before
# anything starts; when all of it is there already, nothing needs root.
#
# Run by itself as root (bash scripts/setup.sh), it does the machine's part
# for every user of both README commands.
# shellcheck shell=bash

MORVIN_PACKAGES=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
                 lttng-tools liblttng-ust-dev babeltrace2 clang libclang-rt-14-dev
                 nlohmann-json3-dev scdoc man-db liblttng-ctl-dev libbabeltrace2-dev
                 valgrind binutils util-linux procps abigail-tools strace
                 clang-format shellcheck jq)

# Only for the aarch64 build and its test run under emulation
# (morvin_prepare_machine --aarch64).
MORVIN_TARGET_PACKAGES=(g++-aarch64-linux-gnu qemu-user qemu-user-binfmt)

MORVIN_BINFMT=/proc/sys/fs/binfmt_misc
# ELF header of a 64-bit little-endian aarch64 program, as binfmt_misc shows it.
MORVIN_AARCH64_MAGIC=7f454c460201010000000000000000000200b700

# morvin_as_root WHAT COMMAND...: runs COMMAND as root, after one line that
# says WHAT is done and why; for an ordinary user through sudo.
morvin_as_root() {
  local what=$1
  shift
  if [ "$(id -u)" -eq 0 ]; then
    echo "== $what"
    "$@"
  else
    echo "== sudo: $what"
    sudo "$@"
  fi
}

# The packages among the arguments that are not installed, one a line.
morvin_missing_packages() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      echo "$pkg"
  done
}

morvin_has_arm64_architecture() {
  dpkg --print-foreign-architectures | grep -qx arm64
}

# Whether the kernel hands aarch64 programs to an enabled handler (anyone
# may read binfmt_misc once it is mounted).
morvin_aarch64_binfmt_enabled() {
  local entry
  grep -qsx enabled "$MORVIN_BINFMT/status" || return 1
  for entry in "$MORVIN_BINFMT"/*; do
    case ${entry##*/} in register | status) continue ;; esac
    [ -f "$entry" ] && grep -qx enabled "$entry" &&
      grep -q "^magic $MORVIN_AARCH64_MAGIC" "$entry" && return 0
  done
  return 1
}

# What the machine still lacks, one a line, as it is told to an
# administrator: packages first, then the settings. --aarch64 adds what the
# aarch64 suite needs; further arguments are further packages.
morvin_machine_needs() {
  local aarch64=0 missing
  if [ "${1:-}" = --aarch64 ]; then aarch64=1; shift; fi
  local packages=("${MORVIN_PACKAGES[@]}" "$@")
  [ $aarch64 -eq 1 ] && packages+=("${MORVIN_TARGET_PACKAGES[@]}")
  missing=$(morvin_missing_packages "${packages[@]}" | tr '\n' ' ')
  [ -n "$missing" ] && echo "the Debian packages: ${missing% }"
  if [ $aarch64 -eq 1 ]; then
    morvin_has_arm64_architecture ||
      echo "the arm64 architecture for dpkg (dpkg --add-architecture arm64; apt-get update)"
    morvin_aarch64_binfmt_enabled ||
      echo "qemu-aarch64 registered and enabled in binfmt_misc (from qemu-user-binfmt;" \
           "systemd-binfmt does it at boot, else bash scripts/setup.sh as root)"
  fi
  return 0
}

# morvin_tell_administrator WHY NEEDS: what to ask an administrator for.
morvin_tell_administrator() {
  {
    echo "$(basename "$0"): this machine is not set up yet, and setting it up needs root"
    echo "($1). Ask an administrator for, once:"
    while IFS= read -r need; do echo "  - $need"; done <<<"$2"
    echo "An administrator can do all of it with: bash scripts/setup.sh (as root)."
  } >&2
}

# morvin_check_machine [--aarch64] [PACKAGE...]: before anything starts.
# Goes on when the machine has everything, or when the set-up can be done
# (root, or sudo); else names what to ask an administrator for and exits 1.
morvin_check_machine() {
  local needs
  needs=$(morvin_machine_needs "$@")
  [ -z "$needs" ] && return 0
  [ "$(id -u)" -eq 0 ] && return 0
  command -v sudo >/dev/null 2>&1 && return 0
  morvin_tell_administrator "you are not root, and sudo is not installed" "$needs"
  exit 1
}

# morvin_root_step CHECK WHAT COMMAND...: morvin_as_root WHAT COMMAND...;
# when sudo does not do it, says what to ask an administrator for (CHECK
# are the arguments of morvin_machine_needs).
morvin_root_step() {
  local check=$1
  shift
  morvin_as_root "$@" && return 0
  if [ "$(id -u)" -ne 0 ]; then
    # shellcheck disable=SC2086 # empty or --aarch64
    morvin_tell_administrator "sudo did not do it" "$(morvin_machine_needs $check)"
  fi
  return 1
}

# morvin_prepare_machine [--aarch64] [PACKAGE...]: does what the machine
# lacks (see morvin_machine_needs), as root or through sudo; nothing when it
# lacks nothing.
morvin_prepare_machine() {
  local check=() aarch64=0
  if [ "${1:-}" = --aarch64 ]; then aarch64=1; check=(--aarch64); shift; fi
  local packages=("${MORVIN_PACKAGES[@]}" "$@") missing=() what
  [ $aarch64 -eq 1 ] && packages+=("${MORVIN_TARGET_PACKAGES[@]}")
  morvin_check_machine "${check[@]}" "$@"
  mapfile -t missing < <(morvin_missing_packages "${packages[@]}")
  if [ ${#missing[@]} -gt 0 ]; then
    # shellcheck disable=SC2016 # expanded by that shell
    morvin_root_step "${check[*]}" "installing the missing packages: ${missing[*]}" \
      sh -c 'apt-get update -qq &&
             DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null' \
      sh "${missing[@]}" || return 1
  fi
  [ $aarch64 -eq 1 ] || return 0
  # The arm64 libraries of the sysroot are downloaded, not installed, but apt
  # only downloads packages of an architecture that dpkg knows.
  if ! morvin_has_arm64_architecture; then
    what="adding the arm64 architecture to dpkg (apt downloads the aarch64 build's arm64"
    what+=" libraries only for an architecture that dpkg knows)"
    morvin_root_step --aarch64 "$what" sh -c 'dpkg --add-architecture arm64 && apt-get update -qq' || return 1
  fi
  if ! morvin_aarch64_binfmt_enabled; then
    # Debian's registration (qemu-user-binfmt), without systemd-binfmt.
    what="registering qemu-aarch64 with binfmt_misc (a program that an emulated test"
    what+=" program starts reaches qemu-aarch64 through the kernel)"
    # shellcheck disable=SC2016 # expanded by that shell
    morvin_root_step --aarch64 "$what" sh -c 'binfmt=$1
             [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
             grep -qx enabled "$binfmt/status" || echo 1 >"$binfmt/status"
             if [ -e "$binfmt/qemu-aarch64" ]; then echo 1 >"$binfmt/qemu-aarch64"
             else grep -v "^#" /usr/lib/binfmt.d/qemu-aarch64.conf >"$binfmt/register"; fi' \
      sh "$MORVIN_BINFMT" || return 1
  fi
}

morvin_start_lttng() {
  # Whether a daemon answers, not whether one runs: the daemon of another
  # user, or one whose sockets this mount namespace does not see, serves
  # nobody here. An ordinary user not in the tracing group starts a daemon
  # of their own, under their home folder.
  if ! lttng list >/dev/null 2>&1; then
    echo "== starting lttng-sessiond"
    # With the most descriptors this user may open: the daemon and its
    # consumer hold two a CPU for each traced program and channel, and the
    # usual soft limit of an ordinary user (1024) runs out under the
    # parallel tests.
    (ulimit -n "$(ulimit -Hn)" 2>/dev/null; exec lttng-sessiond --daemonize) >/dev/null 2>&1 || true
    for _ in $(seq 1 50); do
      lttng list >/dev/null 2>&1 && return 0
      sleep 0.1
    done
    echo "== lttng-sessiond does not answer: the tracing tests will fail" >&2
  fi
}

# Parallel jobs: MORVIN_JOBS, or one per core.
morvin_jobs() {
  if [ -n "${MORVIN_JOBS:-}" ]; then echo "$MORVIN_JOBS"; else nproc 2>/dev/null || echo 2; fi
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  if [ "$(id -u)" -ne 0 ]; then
    echo "$(basename "$0"): run it as root; the README commands call it by themselves" >&2
    exit 2
  fi
  morvin_prepare_machine --aarch64
fi
