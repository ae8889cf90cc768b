; Instructions and registers ps_1_1 does not have.
ps.1.1
texld r0, t0
dcl_position v0
mov r0, c[a0.x + 1]
mov oPos, v0
dp4 r0, v0, v1
rcp r0, v0
texcrd r0, t0
phase
