# Sourced by the project's commands: installs what is missing on a Debian 12
# machine and starts the tracing daemon.
# shellcheck shell=bash

MORVIN_PACKAGES=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
                 lttng-tools liblttng-ust-dev babeltrace2 clang libclang-rt-14-dev
                 nlohmann-json3-dev
                 valgrind binutils util-linux procps)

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

morvin_start_lttng() {
  if ! pgrep -x lttng-sessiond >/dev/null 2>&1; then
    echo "== starting lttng-sessiond"
    lttng-sessiond --daemonize >/dev/null 2>&1 || true
    local i
    for i in $(seq 1 50); do
      lttng list >/dev/null 2>&1 && break
      sleep 0.1
    done
  fi
}

morvin_jobs() {
  nproc 2>/dev/null || echo 2
}
