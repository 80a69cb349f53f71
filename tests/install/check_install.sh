#!/usr/bin/env bash
# The installed tree, as an application developer meets it.
#
#   check_install.sh SETTINGS     (tests/install.cmake writes SETTINGS)
#
# With the trees in sight: installs this build into a prefix under a new
# temporary folder, one component after the other, checks what each lays
# out, that every program and library finds its libraries relative to
# itself, and that no installed file names the source or the build tree
# (debug information aside). Then, in a mount namespace of its own in which
# empty folders cover the source and the build tree: the installed tool
# runs, the consumer (consumer/) is built against the prefix with the
# README's commands, with pkg-config and with find_package(morvin), and runs
# without LD_LIBRARY_PATH, and the installed morvin-sim runs `morvin` and
# the consumer over a restart and the next boot.
#
# A cross build (aarch64) installs into a copy of its sysroot, as the README
# tells for building an application for the board, cross-builds the
# consumer there with only the documented settings, and runs every program
# under qemu-aarch64.
# shellcheck disable=SC2154  # the settings file defines build_dir, cross, ...
set -euo pipefail

settings=$1
# shellcheck source=/dev/null
source "$settings"

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# Runs a command; on failure shows it with its output.
run() {
  local out
  if ! out=$("$@" 2>&1); then
    fail "$*"$'\n'"$out"
  fi
  run_output=$out
}

# Runs a command of the board that takes it down: the simulator must say so
# by its status.
run_down() {
  local out status=0
  out=$("$@" 2>&1) || status=$?
  [ $status -eq 100 ] || fail "$* (status $status: the board did not go down)"$'\n'"$out"
  run_output=$out
}

expect_output() {
  local expected=$1
  shift
  run "$@"
  [ "$run_output" = "$expected" ] ||
    fail "$*"$'\n'"printed: $run_output"$'\n'"expected: $expected"
}

is_elf() {
  [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ]
}

if [ "${2:-}" = --hidden ]; then
  work=$3
  prefix=$4
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/morvin-install.XXXXXX")
  # Left for a look when the test fails.
  trap 'status=$?; if [ $status -eq 0 ]; then rm -rf "$work"; else echo "left for a look: $work" >&2; fi' EXIT
  if [ "$cross" = TRUE ]; then
    # The board's sysroot with libmorvin installed into its /usr.
    cp -a "$sysroot" "$work/sysroot"
    prefix=$work/sysroot/usr
  else
    prefix=$work/prefix
  fi
fi
board_root=$work/sysroot
# Runs an installed or cross-built program: under emulation in a cross
# build, where the kernel hands the programs that it starts to qemu too.
target() {
  if [ "$cross" = TRUE ]; then
    QEMU_LD_PREFIX=$board_root "$qemu" "$@"
  else
    "$@"
  fi
}

# ---------------------------------------------------------------------------
# With the trees in sight: the layout of each component.

lay_out() {
  local runtime=("$libdir/libmorvin.so.$version" "$libdir/libmorvin.so.0" "$bindir/morvin")
  local devel=("$libdir/libmorvin.so" "$includedir/morvin.h" "$libdir/pkgconfig/morvin.pc"
               "$libdir/cmake/morvin/morvinConfig.cmake"
               "$libdir/cmake/morvin/morvinConfigVersion.cmake"
               "$libdir/cmake/morvin/morvinTargets.cmake"
               "$datadir/toolchain-aarch64.cmake" "$datadir/make-aarch64-sysroot.sh")
  local board=("$libdir/libkelbo.so.0" "$libdir/libtovik.so.0" "$libdir/libvask.so.0"
               "$libdir/libvexo.so.0" "$libdir/liblumo.so.1" "$libdir/libpactum-helper.so.0"
               "$bindir/morvin-sim" "$bindir/morvin-sandbox"
               "$libexecdir/morvin-lmc-server" "$libexecdir/morvin-event-server"
               "$datadir/lmc_server.conf" "$libdir/cmake/morvin/morvinBoardTargets.cmake")
  local component file
  local -a present absent
  mkdir -p "$prefix"
  find "$prefix" -type f | sort >"$work/files-before"
  for component in runtime devel board-sim; do
    run cmake --install "$build_dir" --prefix "$prefix" --component "$component"
    case $component in
      runtime) present=("${runtime[@]}") absent=("${devel[@]}" "${board[@]}") ;;
      devel) present=("${runtime[@]}" "${devel[@]}") absent=("${board[@]}") ;;
      board-sim) present=("${runtime[@]}" "${devel[@]}" "${board[@]}") absent=() ;;
    esac
    for file in "${present[@]}"; do
      [ -e "$prefix/$file" ] || fail "component $component: $file not installed"
    done
    for file in "${absent[@]}"; do
      [ ! -e "$prefix/$file" ] || fail "$file installed by component $component"
    done
  done
  [ "$(readlink "$prefix/$libdir/libmorvin.so.0")" = "libmorvin.so.$version" ] ||
    fail "libmorvin.so.0 -> $(readlink "$prefix/$libdir/libmorvin.so.0")"
  [ "$(readlink "$prefix/$libdir/libmorvin.so")" = libmorvin.so.0 ] ||
    fail "libmorvin.so -> $(readlink "$prefix/$libdir/libmorvin.so")"
  run "$readelf" -d "$prefix/$libdir/libmorvin.so.0"
  grep -q '(SONAME).*\[libmorvin\.so\.0\]' <<<"$run_output" ||
    fail "the installed library's soname is not libmorvin.so.0:"$'\n'"$run_output"
  cmp -s "$source_dir/include/morvin.h" "$prefix/$includedir/morvin.h" ||
    fail "the installed morvin.h differs from include/morvin.h"
  # What the installation added (a cross build's prefix holds the sysroot's
  # own files too).
  find "$prefix" -type f | sort | comm -13 "$work/files-before" - >"$work/installed"
}

# Every installed program and library finds its libraries relative to its own
# folder, and no installed file names the source or the build tree outside
# its debug information.
relocatable() {
  local file runpath entry tree stripped=$work/stripped
  while IFS= read -r -d '' file; do
    if is_elf "$file"; then
      run "$readelf" -d "$file"
      runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p' <<<"$run_output")
      [ -n "$runpath" ] || fail "${file#"$prefix"/} has no run path"
      for entry in ${runpath//:/ }; do
        # shellcheck disable=SC2016 # the run path's own word
        case $entry in
          '$ORIGIN' | '$ORIGIN/'*) ;;
          *) fail "${file#"$prefix"/} has the run path '$runpath', not only from \$ORIGIN" ;;
        esac
      done
      grep -q '(RPATH)' <<<"$run_output" && fail "${file#"$prefix"/} has a DT_RPATH"
      # GCC's sanitizers keep the full path of each source for their
      # reports, whatever the prefix maps say; a sanitized build is only
      # ever tested, never installed on a board.
      [ -z "$sanitize" ] || continue
      run "$objcopy" --strip-debug "$file" "$stripped"
    else
      cp "$file" "$stripped"
    fi
    for tree in "$source_dir" "$build_dir" "${hidden_trees[@]}"; do
      if grep -qaF "$tree" "$stripped"; then
        fail "${file#"$prefix"/} names $tree:"$'\n'"$(strings -a "$stripped" | grep -F "$tree")"
      fi
    done
  done < <(tr '\n' '\0' <"$work/installed")
  rm -f "$stripped"
  if [ -n "$sanitize" ]; then
    echo "skipped for the programs and libraries of this sanitized build" \
         "(-fsanitize=$sanitize): the check that they name neither tree"
  fi
}

# ---------------------------------------------------------------------------
# Out of sight of the trees.

hide_trees() {
  local tree
  for tree in "${hidden_trees[@]}"; do
    [[ $work != "$tree"/* ]] || fail "the temporary folder $work lies in $tree (TMPDIR)"
    [ -d "$tree" ] && mount -t tmpfs -o ro morvin-hidden "$tree"
  done
  for tree in "$source_dir" "$build_dir"; do
    [[ ! -e $tree/CMakeLists.txt && ! -e $tree/CMakeCache.txt ]] ||
      fail "$tree is still in sight"
  done
  cd "$work"
  # What a developer's shell would not have.
  unset LD_LIBRARY_PATH MORVIN_AARCH64_SYSROOT QEMU_LD_PREFIX PKG_CONFIG_PATH \
        PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR MORVIN_SIM_STATE MORVIN_SIM_BIN_DIR
}

# Builds the consumer both ways, with the README's commands; a sanitized
# build's library needs its runtime loaded first, by the program.
build_consumer() {
  local flags=() pc
  [ -n "$sanitize" ] && flags=("-fsanitize=$sanitize")
  if [ "$cross" = TRUE ]; then
    export PKG_CONFIG_SYSROOT_DIR=$board_root
    export PKG_CONFIG_LIBDIR=$board_root/usr/lib/pkgconfig:$board_root/usr/lib/aarch64-linux-gnu/pkgconfig:$board_root/usr/share/pkgconfig
  else
    export PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig
  fi
  expect_output "$version" pkg-config --modversion morvin
  run pkg-config --cflags --libs morvin
  pc=$run_output
  # shellcheck disable=SC2086
  run "$c_compiler" -std=c99 -Wall -Wextra -Werror "${flags[@]}" consumer/consumer.c $pc \
      -o consumer-pkgconfig
  unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR

  local configure=(-S consumer -B consumer-build -DCMAKE_PREFIX_PATH="$prefix")
  if [ "$cross" = TRUE ]; then
    configure+=(-DCMAKE_TOOLCHAIN_FILE="$prefix/$datadir/toolchain-aarch64.cmake")
  else
    configure+=(-DCMAKE_C_COMPILER="$c_compiler" "-DCMAKE_C_FLAGS=${flags[*]}")
  fi
  run cmake "${configure[@]}"
  run cmake --build consumer-build
  grep -qx "morvin_DIR:PATH=$prefix/$libdir/cmake/morvin" consumer-build/CMakeCache.txt ||
    fail "find_package(morvin) found another package: $(grep morvin_DIR consumer-build/CMakeCache.txt)"
}

run_consumer() {
  local program
  if [ "$cross" = TRUE ]; then
    # Built for the board: no path of this machine in it.
    run "$readelf" -d consumer-pkgconfig
    grep -q 'R\(UN\)\?PATH' <<<"$run_output" &&
      fail "the consumer for the board carries a run path:"$'\n'"$run_output"
  fi
  for program in consumer-pkgconfig consumer-build/consumer; do
    expect_output "restart ordered through libmorvin $version: 15 768" \
      target "$prefix/$bindir/morvin-sandbox" "./$program"
  done
}

# The installed board: a restart in one run, the next boot in the next.
run_board() {
  local sim=("$prefix/$bindir/morvin-sim" --state "$work/board")
  run_down target "${sim[@]}" -- morvin restart --lf-pid --test --extra "install test"
  grep -q 'boot 1 from power-on' <<<"$run_output" || fail "no first boot: $run_output"
  grep -q 'boot 1 went down: restart of type 512 ' <<<"$run_output" ||
    fail "the restart did not take the board down: $run_output"
  expect_output "ORDERED_WITH_TEST (3)" target "${sim[@]}" -q -- morvin mode
  # The prefix's tool and libraries are the board's.
  # shellcheck disable=SC2016 # expanded by the board's shell
  expect_output "$prefix/$bindir/morvin"$'\n'"$prefix/$libdir" \
    target "${sim[@]}" -q -- sh -c 'command -v morvin; echo "${LD_LIBRARY_PATH%%:*}"'
  run_down target "${sim[@]}" -- ./consumer-pkgconfig
  grep -q 'boot 2 went down: restart of type 768 (slot 15) ordered by pid ' <<<"$run_output" ||
    fail "the consumer's restart did not take the board down: $run_output"
  # shellcheck disable=SC2016 # expanded by the board's shell
  run target "${sim[@]}" -q -- sh -c 'echo "$SYS_RESTART_CAUSE"; morvin mode; morvin history -n 2'
  grep -qx ORDERED_IMMEDIATE <<<"$run_output" || fail "not the boot after the consumer's restart"
  grep -qx 'AUBOOT (0)' <<<"$run_output" || fail "morvin mode after the immediate restart"
  { grep -q 'Ordered restart .*Coldwtest.*install test' <<<"$run_output" &&
    grep -q 'install-consumer .*Ordered immediate restart' <<<"$run_output"; } ||
    fail "the event log does not hold both restarts:"$'\n'"$run_output"
  echo "the installed board, third boot:"$'\n'"$run_output"
}

if [ "${2:-}" = --hidden ]; then
  hide_trees
  mkdir consumer && cp "$work/consumer-source"/* consumer/
  run target "$prefix/$bindir/morvin" --help
  grep -q '^usage: morvin' <<<"$run_output" || fail "morvin --help: $run_output"
  build_consumer
  run_consumer
  run_board
  exit 0
fi

lay_out
relocatable
cp -r "$consumer_source" "$work/consumer-source"
# The sanitizers' settings may name files of the source tree.
if [[ ${TSAN_OPTIONS:-} == *suppressions=* ]]; then
  supp=${TSAN_OPTIONS##*suppressions=}
  supp=${supp%%:*}
  cp "$supp" "$work/tsan.supp"
  export TSAN_OPTIONS=${TSAN_OPTIONS/"$supp"/"$work/tsan.supp"}
fi
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)
unshare --mount "${as_root[@]}" bash ${MORVIN_INSTALL_TRACE:+-x} "$0" "$settings" --hidden "$work" "$prefix"
echo "installed tree in $prefix: laid out, relocatable, builds and runs out of sight of the trees"
