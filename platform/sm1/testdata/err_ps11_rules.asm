; ps_1_1 rules: def and texture destinations, write masks, selectors, cnd's condition,
; modifiers, co-issue, order.
ps.1.1
tex t0
def r0, 1, 0, 0, 1
tex r1
mul r0.rg, t0, v0
mov r1, t0.g
cnd r0, r1.a, t0, v0
mov r0, v0_x2
mul_x8 r0, t0, v0
mov_pp r0, v0
+mov r0, v1
add r0, t0, t1
tex t1
def c1, 0, 0, 0, 0
texbem t2, t3
