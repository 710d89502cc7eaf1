#!/bin/bash
# Asks the completion what it offers after a few command lines. Where the
# bash-completion package is not installed, its two helpers are stood in for
# by the least that reads the words (with "--opt=value" split as -s does).
set -u
completion=$1
if [[ -r /usr/share/bash-completion/bash_completion ]]; then
    . /usr/share/bash-completion/bash_completion
else
    _init_completion() {
        words=("${COMP_WORDS[@]}") cword=$COMP_CWORD cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]} split=
        if [[ ${1-} == -s && $cur == --*=* ]]; then
            prev=${cur%%=*} cur=${cur#*=} split=1
        fi
    }
    _filedir() { COMPREPLY=(FILE); }
fi
. "$completion"

failed=0
expect() {  # expect "WORDS ..." "OFFERED ..."
    read -ra COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _velpatch
    local got="${COMPREPLY[*]}"
    if [[ $got != "$2" ]]; then
        echo "after \"$1\": offered \"$got\", expected \"$2\""
        failed=1
    fi
}
expect "velpatch create --format " "1 2"
expect "velpatch selftest --format 2" "2"
expect "velpatch create --format=" "1 2"
expect "velpatch cre" "create"
expect "velpatch info --rec" "--records"
exit $failed
