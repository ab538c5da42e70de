#!/usr/bin/env bash
# Shows Brindel on a small pair of trees: scripts/demo.sh
#
# Sets up and builds like run.sh, makes the trees in a fresh temporary
# directory and starts Brindel there with that directory as HOME, so the
# user's own settings are never read or written. The directory is removed
# when Brindel ends.
#
#   scripts/demo.sh --make-trees DIR
#
# only makes the trees in the existing directory DIR and prints nothing: DIR/src
# and DIR/dst, and DIR/.brindel.cfg, the settings file that selects them (as
# the relative paths src and dst, so Brindel must run in DIR with DIR as HOME)
# and sets "Check All Subdirectories". The screens in the README are taken from
# these trees, and a test compares them.
set -euo pipefail

# Every time is fixed, so the report and the information pane are the same on
# every run: 2024-03-01 10:00:00 UTC and times relative to it.
T0=1709287200

# file PATH SECONDS TEXT: a file with exactly TEXT and its time T0 + SECONDS.
file() {
    printf '%s' "$3" >"$1"
    chmod 644 "$1"
    touch -d "@$((T0 + $2))" "$1"
}

make_trees() {
    local dir="$1"
    cd "$dir"
    mkdir -p src/photos src/projects/brindel dst/projects/brindel

    # 1 File Not In Dst, at the top and one level down.
    file src/notes.txt 0 $'Call the plumber on Monday.\n'
    file src/projects/plan.txt 0 $'Ship version 0.3.\n'
    # 2 Older In Dst: the Src file is an hour newer; the name has blanks, and
    # a second one lies two levels down.
    file "src/budget 2024.ods" 3600 $'rent,1200\nfood,400\n'
    file "dst/budget 2024.ods" 0 $'rent,1200\n'
    file src/projects/brindel/main.c 60 $'int main(void) { return 0; }\n'
    file dst/projects/brindel/main.c 0 $'int main(void) { return 1; }\n'
    # 3 Newer In Dst: the Dst file is a day newer.
    file src/todo.txt 0 $'- backup\n'
    file dst/todo.txt 86400 $'- backup\n- paint the shed\n'
    # 4 Smaller In Dst and 5 Larger In Dst: the same time, other sizes.
    file src/letter.txt 0 $'Dear Sam,\nthank you for the books.\n'
    file dst/letter.txt 0 $'Dear Sam,\n'
    file src/draft.txt 0 $'First\n'
    file dst/draft.txt 0 $'First draft, longer\n'
    # 6 Dir Not In Dst: nothing inside it is listed.
    file src/photos/holiday.jpg 0 'JPEG'
    # A link to a directory is followed: it counts as the directory it names
    # and, being missing in Dst, is reported as 6 as well.
    ln -s projects/brindel src/latest
    # The same on both sides: not reported.
    file src/same.txt 0 $'unchanged\n'
    file dst/same.txt 0 $'unchanged\n'
    file src/projects/brindel/README 0 $'Brindel\n'
    file dst/projects/brindel/README 0 $'Brindel\n'
    # Hidden: not reported while "Include Hidden Files In Report" is clear.
    file src/.profile 0 $'export EDITOR=vi\n'
    # Only in Dst: never reported.
    file dst/old-notes.txt 0 $'Old notes.\n'

    # Directories last, deepest first: adding their entries changed their times.
    local d
    for d in src/projects/brindel src/projects src/photos src \
             dst/projects/brindel dst/projects dst; do
        chmod 755 "$d"
        touch -d "@$T0" "$d"
    done

    printf '%s\n' 'cb_srcdir=+' 'txt_srcdir=src' 'cb_dstdir=+' 'txt_dstdir=dst' \
        'cb_subdirs=*' 'cb_inc_all=' 'cb_keep_attr=' 'cb_backup=' >.brindel.cfg
}

if [ "${1:-}" = "--make-trees" ]; then
    [ $# -eq 2 ] && [ -d "$2" ] || { echo "usage: $0 --make-trees DIR" >&2; exit 2; }
    make_trees "$2"
    exit 0
fi

source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
build_program

demo="$(mktemp -d "${TMPDIR:-/tmp}/brindel-demo.XXXXXX")"
trap 'rm -rf "$demo"' EXIT
(make_trees "$demo")
cd "$demo"
status=0
HOME="$demo" "$ROOT/build/brindel" || status=$?
exit $status
