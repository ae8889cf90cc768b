; ps_1_4 has six texture instructions in a phase.
ps.1.4
texld r0, t0
texld r1, t1
texld r2, t2
texld r3, t3
texld r4, t4
texld r5, t5
texld r5, t5
mov r0, r5
