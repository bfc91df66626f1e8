// The vector hue shift, written once against a vector type `V` (see
// HueKernelAvx2.cpp and HueKernelAvx512.cpp). Included by exactly those
// files, each built for its own instruction set.
//
// V provides: I (int lanes), F (float lanes), M (lane mask), kPixels,
// load(p, b, g, r), store(p, b, g, r), splat/splatf, add/sub/mullo/srli/srai/
// slli, max/min, eq/gt (masks), mor, select/selectf (mask ? yes : no),
// tofloat, trunc, round, fmul/fsub/fdiv/fnmadd.

template <class V>
inline typename V::I ToByte(typename V::F x, bool rounds)
{
    x = V::fmul(x, V::splatf(255.0f));
    const typename V::I n = rounds ? V::round(x) : V::trunc(x);
    return V::min(V::max(n, V::splat(0)), V::splat(255));
}

// One vector of pixels at `p`, in place.
template <class V>
inline void ShiftVector(const KernelArgs &a, uint8_t *p)
{
    using I = typename V::I;
    using F = typename V::F;
    using M = typename V::M;
    constexpr int kShift = 12;
    const I half = V::splat(1 << (kShift - 1));
    const I zero = V::splat(0);
    const F one = V::splatf(1.0f);
    const F inv255 = V::splatf(1.0f / 255.0f);
    I b, g, r;
    V::load(p, b, g, r);

    // BGR to HSV as OpenCV's integer path. Its division tables hold
    // round(2^12 * 255 / v) and round(2^12 * 30 / d) for 1..255; a float
    // division gives the same integers (no quotient lies within float
    // rounding of a half), and 0 where the table has 0 is multiplied by
    // a zero difference. Cheaper than looking the tables up.
    const I v = V::max(b, V::max(g, r));
    const I diff = V::sub(v, V::min(b, V::min(g, r)));
    const I sdiv = V::round(V::fdiv(V::splatf(255 << kShift), V::tofloat(v)));
    const I hdiv = V::round(V::fdiv(V::splatf(30 << kShift), V::tofloat(diff)));
    const I s = V::srli(V::add(V::mullo(diff, sdiv), half), kShift);
    const I gb = V::sub(g, b);
    const I br = V::add(V::sub(b, r), V::slli(diff, 1));
    const I rg = V::add(V::sub(r, g), V::slli(diff, 2));
    I h = V::select(V::eq(v, r), gb, V::select(V::eq(v, g), br, rg));
    h = V::srai(V::add(V::mullo(h, hdiv), half), kShift);
    h = V::select(V::gt(zero, h), V::add(h, V::splat(180)), h);
    // cv::add of the offset: a saturating byte result.
    h = V::min(V::max(V::add(h, V::splat(a.offset)), zero), V::splat(255));

    // HSV to BGR in float, step for step as OpenCV.
    const F hf = V::fmul(V::tofloat(h), V::splatf(6.0f / 180.0f));
    const I pre = V::trunc(hf);
    const F frac = V::fsub(hf, V::tofloat(pre));
    const I sector = V::select(V::gt(pre, V::splat(5)), V::sub(pre, V::splat(6)), pre);
    const F sf = V::fmul(V::tofloat(s), inv255);
    const F vf = V::fmul(V::tofloat(v), inv255);
    const F tab0 = vf;
    const F tab1 = V::fmul(vf, V::fsub(one, sf));
    const F tab2 = a.fused ? V::fmul(vf, V::fnmadd(sf, frac, one))
                           : V::fmul(vf, V::fsub(one, V::fmul(sf, frac)));
    const F rest = V::fsub(one, frac);
    const F tab3 = a.fused ? V::fmul(vf, V::fnmadd(sf, rest, one))
                           : V::fmul(vf, V::fsub(one, V::fmul(sf, rest)));
    const M s0 = V::eq(sector, V::splat(0)), s1 = V::eq(sector, V::splat(1)), s2 = V::eq(sector, V::splat(2));
    const M s3 = V::eq(sector, V::splat(3)), s4 = V::eq(sector, V::splat(4)), s5 = V::eq(sector, V::splat(5));
    // Sector to source: b {1,1,3,0,0,2}, g {3,0,0,2,1,1}, r {0,2,1,1,3,0}.
    F bo = V::selectf(s2, tab3, tab1);
    bo = V::selectf(V::mor(s3, s4), tab0, bo);
    bo = V::selectf(s5, tab2, bo);
    F go = V::selectf(s0, tab3, tab1);
    go = V::selectf(V::mor(s1, s2), tab0, go);
    go = V::selectf(s3, tab2, go);
    F ro = V::selectf(s1, tab2, tab0);
    ro = V::selectf(V::mor(s2, s3), tab1, ro);
    ro = V::selectf(s4, tab3, ro);

    V::store(p, ToByte<V>(bo, a.rounds), ToByte<V>(go, a.rounds), ToByte<V>(ro, a.rounds));
}

template <class V>
inline int ShiftRun(const KernelArgs &a, uint8_t *p, int count)
{
    // Two vectors a step: their steps interleave, which keeps more of the
    // core's units busy than one long chain of dependent steps.
    int done = 0;
    for (; done + 2 * V::kPixels <= count; done += 2 * V::kPixels, p += 6 * V::kPixels) {
        ShiftVector<V>(a, p);
        ShiftVector<V>(a, p + 3 * V::kPixels);
    }
    for (; done + V::kPixels <= count; done += V::kPixels, p += 3 * V::kPixels)
        ShiftVector<V>(a, p);
    return done;
}
