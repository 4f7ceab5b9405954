#!/bin/sh
# Runs a test program with umockdev's preload library, which lets the tests'
# emulated USB bus (usb_testbed_posix) stand in for /dev and /sys, as
# umockdev-wrapper does. AddressSanitizer wants its runtime first among the
# loaded libraries; the preload library comes first here, which is harmless
# since it replaces no allocator, so that check is turned off.
# ThreadSanitizer gets the suppressions of the libraries behind the bus
# (umockdev-tsan.supp says why).
LD_PRELOAD="libumockdev-preload.so.0${LD_PRELOAD:+:$LD_PRELOAD}"
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$(dirname "$0")/umockdev-tsan.supp"
export LD_PRELOAD ASAN_OPTIONS TSAN_OPTIONS
exec "$@"
