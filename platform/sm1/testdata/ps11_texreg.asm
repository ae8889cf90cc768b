; ps_1_1 dependent reads through texreg2ar and texreg2gb.
ps.1.1
tex t0
texreg2ar t1, t0
texreg2gb t2, t0
texcoord t3
mul r0, t1, t2
mad r0, t3, c1, r0
