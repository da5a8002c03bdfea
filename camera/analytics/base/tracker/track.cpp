// Lifecycle: tentative until n_init hits, deleted by its first miss;
// confirmed tracks survive max_age misses.
#include "track.h"

#include <algorithm>

// Rows of a track's feature matrix must all have the same width, so a feature is cut or padded
// here: 3 values with dim 5 give those 3 and two zeros.
FEATURE feature_head(const FEATURE &f, int dim) {
    FEATURE out = FEATURE::Zero(dim);
    const Eigen::Index n = std::min<Eigen::Index>(f.size(), dim);
    out.head(n) = f.head(n);
    return out;
}

// A negative feature_dim is stored as given, but the vector is then made empty.
Detection::Detection(float confidence_, int feature_dim_, float occlusion_)
    : tlwh(DETECTBOX::Zero()),
      feature_dim(feature_dim_),
      new_track_id(0),
      track_id(-2),
      track_state(0),
      confidence(confidence_),
      occlusion(occlusion_),
      feature(FEATURE::Zero(std::max(feature_dim_, 0))) {}

// The aspect divides by the height, so the height must not be 0; Tracker::update filters such
// boxes before it gets here.
DETECTBOX Detection::to_xyah() const {
    DETECTBOX r;
    r << tlwh(0) + tlwh(2) / 2, tlwh(1) + tlwh(3) / 2, tlwh(2) / tlwh(3), tlwh(3);
    return r;
}

DETECTBOX Detection::to_tlbr() const {
    DETECTBOX r;
    r << tlwh(0), tlwh(1), tlwh(0) + tlwh(2), tlwh(1) + tlwh(3);
    return r;
}

// The starting detection counts as the first hit and gives the first feature row, but its
// occlusion and box are not recorded until an update.
Track::Track(float confidence_, KAL_MEAN &mean_, KAL_COVA &covariance_, int track_id_, int n_init_,
             int max_age_, int feature_dim_, const FEATURE &feature, int &detection_index_,
             int start_confirmed)
    : mark(0),
      inherited_mark(0),
      merged(0),
      time_since_update(0),
      track_id(track_id_),
      detection_index(detection_index_),
      hits(1),
      age(1),
      n_init(n_init_),
      max_age(max_age_),
      feature_dim(feature_dim_),
      uid(0),
      confidence(confidence_),
      occlusion(0),
      mean(mean_),
      covariance(covariance_),
      predicted_mean(mean_),
      last_measurement(DETECTBOX::Zero()),
      state(start_confirmed == 1 ? Confirmed : Tentative) {
    features = feature_head(feature, feature_dim);
}

void Track::predit(ObjectTracking::KalmanFilter *kf) {
    kf->predict(mean, covariance);
    time_since_update += 1;
    age += 1;
    // A copy is kept because update overwrites mean with the corrected state.
    predicted_mean = mean;
}

// Expects predit to have counted the current frame already.
void Track::mark_missed() {
    if (state == Tentative)
        state = Deleted;
    else if (time_since_update > max_age)
        state = Deleted;
}

void Track::update(ObjectTracking::KalmanFilter *kf, const Detection &detection) {
    const DETECTBOX m = detection.to_xyah();
    KAL_DATA corrected = kf->update(mean, covariance, m);
    mean = corrected.first;
    covariance = corrected.second;
    occlusion = detection.occlusion;
    last_measurement = m;
    // An occluded box's feature mostly shows its neighbour: after the first
    // hits, only clear views feed the gallery.
    if (hits <= 2 || static_cast<double>(detection.occlusion) < 0.2)
        featuresAppendOne(detection.feature);
    if (trajectory.size() >= static_cast<size_t>(kMaxTrajectory))
        trajectory.pop_front();
    trajectory.emplace_back(mean(0), mean(1));
    // Raised after the feature test above, which sees the earlier count, and before the
    // confirmation test below, so n_init 3 is met by the second update.
    hits = std::min(hits + 1, kMaxHits);
    time_since_update = 0;
    if (state == Tentative && hits >= n_init)
        state = Confirmed;
}

static DETECTBOX TlwhOf(const KAL_MEAN &m) {
    DETECTBOX r;
    // The state holds aspect and height, so the width is their product: 0.5 * 100 = 50.
    const float w = m(2) * m(3);
    r << m(0) - w / 2, m(1) - m(3) / 2, w, m(3);
    return r;
}

DETECTBOX Track::to_tlwh() const {
    return TlwhOf(mean);
}

DETECTBOX Track::to_tlwh_predict() const {
    return TlwhOf(predicted_mean);
}

void Track::featuresAppendOne(const FEATURE &f) {
    const Eigen::Index rows = features.rows();
    // Unlike a plain resize this keeps the rows already gathered; the new row has no defined
    // content until the next line fills it.
    features.conservativeResize(rows + 1, feature_dim);
    features.row(rows) = feature_head(f, feature_dim);
}
