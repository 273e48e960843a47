#!/bin/sh
# Runs a test program in a network namespace of its own, with only a loopback interface.
# The installer's single-instance identity is an abstract socket, and abstract sockets belong
# to a network namespace: so a window test neither meets an installer the same user runs
# elsewhere on the machine, nor another test run, and they do not meet it.
# Creating a namespace needs root; elsewhere the program runs as it is, sharing the identity.
if [ "$(id -u)" = 0 ] && unshare --net true 2>/dev/null; then
  exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' private-network "$@"
fi
echo "private_network.sh: no network namespace (needs root); the test shares the user's installer identity" >&2
exec "$@"
