; An instruction before the version line.
mov r0, v0
