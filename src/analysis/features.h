#ifndef VELUMO_ANALYSIS_FEATURES_H
#define VELUMO_ANALYSIS_FEATURES_H

// The colour-layout description of one image: 16 whole numbers held in
// doubles (element 0 is 4 x Cr(0,0), 1 is 4 x Cb(0,0), 2 is Y(0,0), ...).
struct FeatureVector {
    static constexpr int size = 16;
    double values[size];

    double &operator[](int i) { return values[i]; }
    const double &operator[](int i) const { return values[i]; }
    double *data() { return values; }
    const double *data() const { return values; }
};

#endif
