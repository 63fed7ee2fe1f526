# Sourced first by each set-up script: stops the script at the first command that fails (set -e,
# pipefail, unset variables) and never in silence. The command that stopped it is named on
# standard error with its line and status; `die` stops with a message of its own (what failed,
# why and what to do, where that is known).
#   . "$(dirname "${BASH_SOURCE[0]}")/lib/loud.sh" <name the messages start with>
set -Eeuo pipefail
loud_name=$1

say() { echo "$loud_name: $*" >&2; }
die() { say "$*"; exit 1; }

# Functions inherit the trap (-E); a command substitution or subshell that fails is named once,
# by the shell that it stops.
loud_stopped() {
  local status=$1 line=$2 command=$3
  [ "$BASH_SUBSHELL" -eq 0 ] || return 0
  say "stopped at line $line (exit status $status): $command"
}
trap 'loud_stopped $? $LINENO "$BASH_COMMAND"' ERR
