# Sourced by the project's commands: installs what is missing on a Debian 12
# machine and starts the tracing daemon.
# shellcheck shell=bash

MORVIN_PACKAGES=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
                 lttng-tools liblttng-ust-dev babeltrace2 clang libclang-rt-14-dev
                 nlohmann-json3-dev scdoc man-db liblttng-ctl-dev libbabeltrace2-dev
                 valgrind binutils util-linux procps abigail-tools strace)

# Only for the aarch64 build and its test run under emulation
# (morvin_install_target_packages).
MORVIN_TARGET_PACKAGES=(g++-aarch64-linux-gnu qemu-user qemu-user-binfmt)

morvin_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

morvin_install_packages() {
  local missing=() pkg
  for pkg in "${MORVIN_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$pkg")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing: ${missing[*]}"
    morvin_as_root apt-get update -qq
    morvin_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      "${missing[@]}" >/dev/null
  fi
}

# What the aarch64 step needs besides MORVIN_PACKAGES. The arm64 libraries of
# the sysroot are downloaded, not installed, but apt only downloads packages
# of an architecture that dpkg knows.
morvin_install_target_packages() {
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "== adding the arm64 architecture to apt"
    morvin_as_root dpkg --add-architecture arm64
    morvin_as_root apt-get update -qq
  fi
  morvin_install_packages "${MORVIN_TARGET_PACKAGES[@]}"
}

morvin_start_lttng() {
  # Whether a daemon answers, not whether one runs: the daemon of another
  # user, or one whose sockets this mount namespace does not see, serves
  # nobody here.
  if ! lttng list >/dev/null 2>&1; then
    echo "== starting lttng-sessiond"
    lttng-sessiond --daemonize >/dev/null 2>&1 || true
    local i
    for i in $(seq 1 50); do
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
