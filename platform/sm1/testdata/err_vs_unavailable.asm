; Instructions and registers vs_1_1 does not have.
vs.1.1
dcl_position v0
mov r0, t0
tex t0
lrp r0, v0, c0, r1
cnd r0, r0, v0, c0
texkill t0
mov oPos, v0
