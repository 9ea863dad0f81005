#!/usr/bin/env bash
# The README's "Not yet available" list, made from the menu tables of
# src/shell/menus.cpp: every choice whose entry is still nullptr (a procedure
# not built into this program) is listed with its keys; "nothing" entries are
# left out. Regenerate after filling a menu key (one command):
#
#   tools/menu_status.sh            rewrite the list in README.md in place
#   tools/menu_status.sh --check    exit 1 when README.md's list is out of date
#   tools/menu_status.sh --list     print the list only
#
# The list sits between the lines "<!-- not-yet-available:begin -->" and
# "<!-- not-yet-available:end -->" of README.md. A table row is read as
#   {"KEYS", label, col, row, nullptr},   // Name of the procedure
# so a new row keeps that one-line form; X (which leaves a menu) is not listed.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
menus="$root/src/shell/menus.cpp"
readme="$root/README.md"
begin='<!-- not-yet-available:begin -->'
end='<!-- not-yet-available:end -->'

list() {
  awk '
    /static const menu_choice [a-z_0-9]+\[\]/ {
      table = $0
      sub(/.*static const menu_choice /, "", table)
      sub(/\[\].*/, "", table)
      prefix = table == "development_1_choices" ? "Z1 " : table == "development_2_choices" ? "Z2 " : ""
      next
    }
    /^};/ { table = ""; next }
    table != "" && /nullptr *\}/ && /\/\// {
      code = $0
      sub(/^[^"]*"/, "", code)
      sub(/".*/, "", code)
      gsub(/\\r/, " Enter", code)
      name = $0
      sub(/.*\/\/ */, "", name)
      sub(/ *$/, "", name)
      if (name == "nothing" || name == "" || code == "X")
        next
      keys = code
      if (length(code) == 2 && code !~ / /)
        keys = substr(code, 1, 1) " " substr(code, 2, 1)
      printf "- %s (keys %s%s)\n", name, prefix, keys
    }
  ' "$menus"
}

section() {
  echo "$begin"
  local items
  items=$(list)
  if [ -n "$items" ]; then
    echo "$items"
  else
    echo "Every choice of the menus is available."
  fi
  echo "$end"
}

rewritten() {
  local new
  new=$(section)
  NEW="$new" awk -v begin="$begin" -v end="$end" '
    $0 == begin { print ENVIRON["NEW"]; skipping = 1; found = 1; next }
    $0 == end { skipping = 0; next }
    !skipping { print }
    END { if (!found) exit 3 }
  ' "$readme"
}

case "${1:-}" in
  --list)
    list
    ;;
  --check)
    if ! out=$(rewritten); then
      echo "menu_status: README.md has no $begin line" >&2
      exit 1
    fi
    if [ "$out" != "$(cat "$readme")" ]; then
      echo "menu_status: README.md's \"Not yet available\" list is out of date; run tools/menu_status.sh" >&2
      exit 1
    fi
    ;;
  "")
    out=$(rewritten) || { echo "menu_status: README.md has no $begin line" >&2; exit 1; }
    printf '%s\n' "$out" >"$readme"
    ;;
  *)
    echo "usage: tools/menu_status.sh [--check | --list]" >&2
    exit 2
    ;;
esac
