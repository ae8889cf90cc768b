; ps_1_1 to ps_1_3 take the blue replicate on a source of an instruction that writes alpha
; only, co-issued or not.
ps.1.1
tex t0
mov r0.rgb, t0
+mov r0.a, t0.b
mul r1.a, v0.b, c0.b
add r0.a, r0, r1.a
