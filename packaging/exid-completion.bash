# Bash completion of exid and exid-nl: the slash options, the long options and paths.

_exid() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  # After "--" every word is a target.
  local i
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} == -- ]]; then
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return 0
    fi
  done
  # --jobs takes a number of its own.
  [[ $prev == --jobs ]] && return 0

  case $cur in
    --*)
      mapfile -t COMPREPLY < <(compgen -W '--json --csv --archives --all-names --jobs
        --quiet --progress --version --help --' -- "$cur")
      ;;
    -*)
      mapfile -t COMPREPLY < <(compgen -W '-h -? --json --csv --archives --all-names --jobs
        --quiet --progress --version --help --' -- "$cur")
      ;;
    /*)
      # Options are typed in either letter case; a word that begins no option is an
      # absolute path.
      local options='/A /B /C /CC /CD /CE /CI /CL /CP /CS /CT /D /H /N /O /P /RO /RN /T /V /W'
      mapfile -t COMPREPLY < <(compgen -W "$options" -- "${cur^^}")
      ((${#COMPREPLY[@]} == 0)) && mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      ;;
    *)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      ;;
  esac
  return 0
}

complete -o filenames -F _exid exid exid-nl
