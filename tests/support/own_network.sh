#!/bin/sh
# Runs a command in a network namespace of its own with only the loopback
# interface up: the fixed ports a test serves on 127.0.0.1 cannot meet
# another test's, so tests that share ports run side by side.
exec unshare --net sh -c 'ip link set lo up && exec "$@"' own-network "$@"
