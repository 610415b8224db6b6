# SPDX-License-Identifier: Apache-2.0
# bash completion for qzline, the line driver of the virtual recording box.
_qzline() {
    local cur prev verb i
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    local verbs="status watch plug unplug offhook onhook quiet hangup ring call dial play tone noise profile loss network tap attach detach demo"

    case $prev in
        --socket) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        -s|--standard) COMPREPLY=($(compgen -W "bell202 v23 dtmf profile" -- "$cur")); return ;;
        --cid) COMPREPLY=($(compgen -W "bell202 v23 dtmf" -- "$cur")); return ;;
        --settings|--password-file) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        -n|--number) COMPREPLY=($(compgen -W "private unavailable" -- "$cur")); return ;;
        -c|--count|-t|--time|--name|--tone-ms|--pause-ms|-m|--ms|-l|--dbm0|--cadence|--timeout|--ring) return ;;
    esac

    verb=
    local args=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        local w=${COMP_WORDS[i]}
        case $w in
            --socket|-s|--standard|-n|--number|-c|--count|-t|--time|--name|--tone-ms|--pause-ms|-m|--ms|-l|--dbm0|--cadence|--timeout|--cid|--ring|--settings|--password-file)
                ((i++)) ;;
            -*) ;;
            *) if [[ -z $verb ]]; then verb=$w; else ((args++)); fi ;;
        esac
    done

    if [[ -z $verb ]]; then
        COMPREPLY=($(compgen -W "$verbs --socket --help --version" -- "$cur"))
        return
    fi
    local opts="--help --socket"
    case $verb in
        status|watch) opts+=" --json" ;;
        ring) opts+=" -c --count --cadence --wait --timeout" ;;
        call) opts+=" -n --number --name -t --time -s --standard -c --count --bad-checksum --wait --timeout" ;;
        dial) opts+=" --tone-ms --pause-ms --wait --timeout" ;;
        play) opts+=" --wait --timeout" ;;
        tone) opts+=" -m --ms -l --dbm0 --wait --timeout" ;;
        demo) opts+=" --step" ;;
        noise) opts+=" -l --dbm0" ;;
        attach) opts+=" --cid --ring --password-file --settings" ;;
        tap) opts+=" --off" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
        return
    fi
    case $verb in
        status|watch|demo) ;;
        *)
            if ((args == 0)); then
                COMPREPLY=($(compgen -W "1 2" -- "$cur"))
            elif ((args == 1)); then
                case $verb in
                    ring) COMPREPLY=($(compgen -W "stop" -- "$cur")) ;;
                    noise) COMPREPLY=($(compgen -W "off" -- "$cur")) ;;
                    play|tap) COMPREPLY=($(compgen -f -- "$cur")) ;;
                    profile) COMPREPLY=($(compgen -W "cn us uk de nl" -- "$cur")) ;;
                    network) COMPREPLY=($(compgen -W "dial ringback busy congestion off" -- "$cur")) ;;
                esac
            fi ;;
    esac
}
complete -F _qzline qzline
