; ps_1_2 texm3x3: the transformed vector itself, without a lookup.
ps.1.2
tex t0
texm3x3pad t1, t0_bx2
texm3x3pad t2, t0_bx2
texm3x3 t3, t0_bx2
mov_sat r0, t3
