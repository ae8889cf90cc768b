; ps_1_1 has four texture and eight arithmetic instruction slots, two temporaries, and reads
; at most two constants per instruction.
ps.1.1
tex t0
tex t1
tex t2
tex t3
tex t3
mad r0, c0, c1, c2
mov r0, t0
mov r0, t0
mov r0, t0
mov r0, t0
mov r0, t0
mov r0, t0
mov r0, t0
mov r0, t0
mov r2, t0
