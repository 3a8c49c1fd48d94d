# Stand-in for what /etc/rc.common and procd give a procd init script, for
# sim-rc. Sourced by /bin/sh, never installed.
#
# Every procd_* call is recorded, one line each, in $SIM_RC_RECORD:
#   instance                     procd_open_instance
#   param NAME VALUE...          procd_set_param
#   close SIGNATURE              procd_close_instance; SIGNATURE is what procd
#                                compares on reload to decide on a restart:
#                                command, env and the checksum of each "file"
#   trigger config.change CONFIG procd_add_reload_trigger
# With SIM_RC_SPAWN=1, procd_close_instance also starts the instance's
# command in the background, with its env, stdin on /dev/null and output to
# $SIM_RC_RECORD.out, the way procd would.

_rc_cmd=""
_rc_env=""
_rc_files=""

_rc_rec() { printf '%s\n' "$*" >>"$SIM_RC_RECORD"; }

procd_open_instance() {
	_rc_cmd="" _rc_env="" _rc_files=""
	_rc_rec instance
}

procd_set_param() {
	local name=$1
	shift
	_rc_rec param "$name" "$@"
	case $name in
	command) _rc_cmd="$*" ;;
	env) _rc_env="$_rc_env $*" ;;
	file) _rc_files="$_rc_files $*" ;;
	esac
}

procd_close_instance() {
	local sig f
	sig="command=$_rc_cmd env=$_rc_env"
	for f in $_rc_files; do
		sig="$sig file=$f:$(md5sum <"$f" 2>/dev/null | cut -d' ' -f1)"
	done
	_rc_rec close "$(printf '%s' "$sig" | md5sum | cut -d' ' -f1)"
	if [ "${SIM_RC_SPAWN:-}" = 1 ]; then
		# shellcheck disable=SC2086
		env $_rc_env $_rc_cmd </dev/null >>"$SIM_RC_RECORD.out" 2>&1 &
		echo $! >"$SIM_RC_RECORD.pid"
	fi
}

procd_add_reload_trigger() {
	local c
	for c in "$@"; do _rc_rec trigger config.change "$c"; done
}

procd_open_trigger() { :; }
procd_close_trigger() { :; }
