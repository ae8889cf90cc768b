; ps_1_1 to ps_1_3 refuse the blue replicate when the instruction writes colour.
ps.1.2
tex t0
mul r0.rgb, t0, v0.b
mul r0, t0.b, v0
mov r0.a, t0.b
