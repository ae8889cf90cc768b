; ps_1_1: tex, texbem, texbeml, texcoord; every result and source modifier ps_1_1 has, and
; co-issue.
ps.1.1
def c0, 0.5, 0.25, 1, 0
def c7, -1, 1, 0.125, 0.75
tex t0
texbem t1, t0
texbeml t2, t0
texcoord t3
mul_x2_sat r0.rgb, t1, v0_bx2
+mov r0.a, 1-t2.a
mad_d2 r1, t3_bias, c0, -v1
add_x4 r1.rgb, r1, -t0_bias
+sub r1.a, t0.a, c7.a
lrp r0, r1, r0, c0
dp3_sat r1.rgb, t1_bx2, -v0_bx2
cnd r0, r0.a, t1, t2
nop
