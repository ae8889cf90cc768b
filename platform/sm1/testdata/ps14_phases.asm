; ps_1_4: texcrd, texld, texkill, texdepth, bem, phase; the _x8/_d8 shifts, _x2/_dz/_dw
; sources and the four replicates.
ps.1.4
def c0, 0.5, 1, 0, 1
texcrd r0.rgb, t0_dw.xyw
texld r1, t1
texld r2, t2_dz
texkill t3
bem r1.rg, r0, r1
phase
texld r3, r1
texdepth r5
mul_x8 r0, r3, v0
mad_sat r0.a, r3_x2.g, c0, r0.r
add_d8 r4, r2, -r3_bias
cmp r0.rgb, r4, r0, c0.b
+lrp r0.a, r4.a, r0, c0
