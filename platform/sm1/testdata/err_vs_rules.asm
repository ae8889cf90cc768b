; vs_1_1 rules found by the validator after a clean parse, all in one pass.
vs.1.1
dcl_position v0
dcl_normal v1
dcl_position v0
add r0, v0, v1
add r1, c0, c1
mov r2, r3
mov r4, v2
frc r5.x, v0
m4x4 r6.xyz, v0, c0
rcp r7, v0
mov_sat r8, v0
mov r8, v0_bias
mov r9, c[a0.x + 2]
add a0.x, v0.x, c0.x
mov c0, v0
mov r12, v0
mov r10, c96
dcl_normal v3
mov oPos.xy, v0
