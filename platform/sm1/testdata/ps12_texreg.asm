; ps_1_2: texreg2rgb, texdp3tex, texdp3, dp4, cmp, and three texture registers read at once.
ps.1.2
tex t0
texreg2rgb t1, t0
texdp3tex t2, t0
texdp3 t3, t0
dp4 r0, t1, t2
cmp r0, r0, t3, c0
add r1, t1, t2
mad r0, t1, t2, t3
mov r0.a, r1.b
