# Shared by scripts/test, scripts/run, scripts/bench and scripts/fuzz: install
# what the build needs (Debian packages only) and configure/build a tree.
# Source it; it defines functions and QMT_ROOT.

QMT_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Everything the build, the tests, the demo and the benchmarks use.
QMT_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  clang libclang-rt-14-dev clang-format
  python3 python3-aiosmtpd openssl
  ansible-core openssh-server
  iproute2 nftables vde2 procps
  xvfb xauth dpkg-dev file
  appstream xdotool imagemagick
  desktop-file-utils groff-base
  libsqlite3-dev sqlite3 libgpgme-dev gnupg
  dbus
)

qmt_say() { printf '==> %s\n' "$*"; }

qmt_missing_packages() {
  local pkg missing=()
  for pkg in "${QMT_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  # printf with no arguments still prints one empty line, read as a package.
  [ "${#missing[@]}" -eq 0 ] || printf '%s\n' "${missing[@]}"
}

# Installs the missing packages as root; as another user it names them and stops.
qmt_setup_packages() {
  local missing
  mapfile -t missing < <(qmt_missing_packages)
  [ "${#missing[@]}" -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages. Install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  qmt_say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# qmt_configure DIR [extra cmake arguments...]: configure DIR.
qmt_configure() {
  local dir=$1
  shift
  cmake -S "$QMT_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log" >&2; return 1; }
}

# qmt_build DIR [extra cmake arguments...]: configure and build all of DIR.
qmt_build() {
  qmt_configure "$@"
  cmake --build "$1" --parallel "$(nproc)"
}
