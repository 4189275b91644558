#!/bin/sh
# The wrapper toolkit/clicorpus/trace.py gives the runner: runs one program
# under strace -f, its trace in $CLICORPUS_TRACE_DIR/<program>.XXXXXX.
# The runner starts it as `trace-wrap.sh ARGV0 ARGS...`, with a link named
# ARGV0 to the built program first on PATH; the program is named after the
# file that link leads to. Every tool is named by its full path: a case may
# change PATH.
link=$(command -v -- "$1") || exit 127
name=$(/usr/bin/basename -- "$(/usr/bin/readlink -f -- "$link")")
trace=$(/usr/bin/mktemp "$CLICORPUS_TRACE_DIR/$name.XXXXXX") || exit 127
exec /usr/bin/strace -f -qq -s 1024 -o "$trace" \
  -e trace=%process,open,openat,creat,read,readv,pread64,preadv,dup,dup2,dup3,fcntl,close -- "$@"
