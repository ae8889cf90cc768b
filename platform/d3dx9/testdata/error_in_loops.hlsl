// An error inside a loop is reported once and the loop is not unrolled further (each
// iteration would only repeat it), however many times the loops would run; a loop whose
// condition fails leaves the scopes as they were for what follows.
float4 main(float4 p : POSITION) : POSITION
{
    float4 r = 0;
    for (int i = 0; i < 1000; i++)
        for (int j = 0; j < 1000; j++)
            for (int k = 0; c < 1000; k++)
                r.x += 1;
    if (p.x > 0) {
        for (int n = 0; q < 2; n++) r += 1;
    } else {
        r.y = 2;
    }
    for (int m = 0; m < 4; m++) r[m] = r.q;
    return r;
}
