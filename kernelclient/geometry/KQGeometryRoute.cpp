// The search for a route's way: A* over the grid of the boxes' faces, in states of a grid
// point and the axis the way came along, so that bends are counted; costs are compared as
// (length with bends, nearness to the straight line), ties by the state's number.
#include "KQGeometryRoute.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <queue>
#include <tuple>
#include <unordered_map>

namespace kqgeom::detail {

namespace {

constexpr int kNoAxis = 3; // the state of the start, which came along no axis
constexpr size_t kStraightenTries = 4096;

// Sets of boxes, one bit each.
class Bits {
public:
    explicit Bits(size_t count = 0) : words_((count + 63) / 64, 0) {}
    void Set(size_t i) { words_[i / 64] |= uint64_t{1} << (i % 64); }
    // The boxes in all three sets, and whether there are any.
    static bool Common(const Bits& a, const Bits& b, const Bits& c, Bits& out) {
        bool any = false;
        for (size_t w = 0; w < out.words_.size(); ++w) {
            out.words_[w] = a.words_[w] & b.words_[w] & c.words_[w];
            any = any || out.words_[w] != 0;
        }
        return any;
    }
    bool Meets(const Bits& other) const {
        for (size_t w = 0; w < words_.size(); ++w) {
            if ((words_[w] & other.words_[w]) != 0) {
                return true;
            }
        }
        return false;
    }
    std::vector<size_t> Members() const {
        std::vector<size_t> members;
        for (size_t w = 0; w < words_.size(); ++w) {
            for (uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
                members.push_back(w * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
            }
        }
        return members;
    }

private:
    std::vector<uint64_t> words_;
};

bool Overlap(const RouteBox& a, const RouteBox& b, double eps) {
    for (int k = 0; k < 3; ++k) {
        if (!(a.lo[k] < b.hi[k] - eps && b.lo[k] < a.hi[k] - eps)) {
            return false;
        }
    }
    return true;
}

bool Inside(const RoutePoint& p, const RouteBox& box, double eps) {
    for (int k = 0; k < 3; ++k) {
        if (!(box.lo[k] + eps < p[k] && p[k] < box.hi[k] - eps)) {
            return false;
        }
    }
    return true;
}

double SegmentDistance(const RoutePoint& p, const RoutePoint& a, const RoutePoint& b) {
    double ab2 = 0;
    double t = 0;
    for (int k = 0; k < 3; ++k) {
        ab2 += (b[k] - a[k]) * (b[k] - a[k]);
        t += (p[k] - a[k]) * (b[k] - a[k]);
    }
    t = ab2 > 0 ? std::clamp(t / ab2, 0.0, 1.0) : 0.0;
    double d2 = 0;
    for (int k = 0; k < 3; ++k) {
        const double q = a[k] + t * (b[k] - a[k]) - p[k];
        d2 += q * q;
    }
    return std::sqrt(d2);
}

struct Cost {
    double length = 0; // with bends
    double aside = 0;  // the way's distance from the straight line, integrated along it
    bool operator<(const Cost& o) const {
        return std::tie(length, aside) < std::tie(o.length, o.aside);
    }
};

struct StateInfo {
    Cost cost;
    int64_t parent = -1;
    bool closed = false;
};

// Whether a run along one axis from `a` to `b` keeps out of the boxes (those that hold an
// end of the way: where the search's check allows).
bool RunClear(const RoutePoint& a, const RoutePoint& b, bool touchesEnd,
              const std::vector<RouteBox>& boxes, const std::vector<size_t>& origin,
              const std::vector<bool>& holding, double eps, const RouteSearch& search) {
    std::vector<size_t> listed;
    for (size_t i = 0; i < boxes.size(); ++i) {
        bool meets = true;
        for (int k = 0; k < 3 && meets; ++k) {
            const double lo = std::min(a[k], b[k]);
            const double hi = std::max(a[k], b[k]);
            meets = lo == hi ? boxes[i].lo[k] + eps < lo && lo < boxes[i].hi[k] - eps
                             : lo < boxes[i].hi[k] - eps && boxes[i].lo[k] + eps < hi;
        }
        if (meets) {
            if (!holding[i]) {
                return false;
            }
            listed.push_back(origin[i]);
        }
    }
    return listed.empty() || search.runClear(a, b, touchesEnd, listed);
}

// The way with each stretch of corners that fewer corners can take instead (runs along the
// axes in the first order that keeps clear) replaced: its length stays, its bends fall.
std::vector<RoutePoint> Straightened(const std::vector<RoutePoint>& corners,
                                     const std::vector<RouteBox>& boxes,
                                     const std::vector<size_t>& origin, const Bits& holdingBits,
                                     double eps, const RouteSearch& search) {
    std::vector<bool> holding(boxes.size(), false);
    for (size_t b : holdingBits.Members()) {
        holding[b] = true;
    }
    const RoutePoint& from = corners.front();
    const RoutePoint& to = corners.back();
    const auto bendClear = [&](const RoutePoint& p) {
        std::vector<size_t> listed;
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (Inside(p, boxes[i], eps)) {
                if (!holding[i]) {
                    return false;
                }
                listed.push_back(origin[i]);
            }
        }
        return listed.empty() || search.bendClear(p, listed);
    };
    // The corners of runs from `a` to `b` along the axes in `order` (those where they differ).
    const auto joined = [&](const RoutePoint& a, const RoutePoint& b,
                            const std::array<int, 3>& order, std::vector<RoutePoint>& inner) {
        inner.clear();
        RoutePoint p = a;
        for (int k : order) {
            if (std::fabs(b[k] - p[k]) <= eps) {
                continue;
            }
            RoutePoint q = p;
            q[k] = b[k];
            const bool touchesEnd = p == from || (q == b && b == to);
            if (!RunClear(p, q, touchesEnd, boxes, origin, holding, eps, search)) {
                return false;
            }
            if (p != a) {
                if (!bendClear(p)) {
                    return false;
                }
                inner.push_back(p);
            }
            p = q;
        }
        return true;
    };
    static constexpr std::array<std::array<int, 3>, 6> kOrders{
        {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};
    std::vector<RoutePoint> kept{corners.front()};
    std::vector<RoutePoint> inner;
    // A way of many corners is straightened as far as a bounded number of tries takes it.
    size_t tries = 0;
    for (size_t i = 0; i + 1 < corners.size();) {
        size_t next = i + 1;
        std::vector<RoutePoint> between;
        for (size_t j = corners.size() - 1; j > i + 1 && next == i + 1 && tries < kStraightenTries;
             --j) {
            if (++tries % 64 == 0 && search.check) {
                search.check();
            }
            for (const auto& order : kOrders) {
                if (joined(corners[i], corners[j], order, inner) && inner.size() + 1 < j - i) {
                    next = j;
                    between = inner;
                    break;
                }
            }
        }
        kept.insert(kept.end(), between.begin(), between.end());
        kept.push_back(corners[next]);
        i = next;
    }
    // Corners that joining left in the middle of a straight run go.
    std::vector<RoutePoint> way{kept.front()};
    for (size_t i = 1; i + 1 < kept.size(); ++i) {
        int changed = 0;
        for (int k = 0; k < 3; ++k) {
            changed += std::fabs(kept[i + 1][k] - way.back()[k]) > eps ? 1 : 0;
        }
        if (changed > 1) {
            way.push_back(kept[i]);
        }
    }
    way.push_back(kept.back());
    return way;
}

} // namespace

std::vector<RoutePoint> FindRoute(const RoutePoint& from, const RoutePoint& to,
                                  const std::vector<RouteBox>& all, const RouteSearch& search,
                                  bool* gaveUp) {
    double extent = 1;
    for (int k = 0; k < 3; ++k) {
        extent = std::max({extent, std::fabs(from[k]), std::fabs(to[k])});
    }
    for (const RouteBox& box : all) {
        for (int k = 0; k < 3; ++k) {
            extent = std::max({extent, std::fabs(box.lo[k]), std::fabs(box.hi[k])});
        }
    }
    const double eps = 1e-9 * extent;

    // The boxes that matter: those that meet the region of the ends, grown by each box met
    // until no further box meets it.
    RouteBox region;
    for (int k = 0; k < 3; ++k) {
        region.lo[k] = std::min(from[k], to[k]);
        region.hi[k] = std::max(from[k], to[k]);
    }
    std::vector<RouteBox> boxes;
    std::vector<size_t> origin; // each box's index in `all`
    std::vector<bool> taken(all.size(), false);
    for (bool grown = true; grown;) {
        grown = false;
        for (size_t i = 0; i < all.size(); ++i) {
            RouteBox flat = region;
            for (int k = 0; k < 3; ++k) { // a region without thickness still meets a box across it
                flat.lo[k] -= 2 * eps;
                flat.hi[k] += 2 * eps;
            }
            if (!taken[i] && Overlap(all[i], flat, eps)) {
                taken[i] = true;
                grown = true;
                boxes.push_back(all[i]);
                origin.push_back(i);
                for (int k = 0; k < 3; ++k) {
                    region.lo[k] = std::min(region.lo[k], all[i].lo[k]);
                    region.hi[k] = std::max(region.hi[k], all[i].hi[k]);
                }
            }
        }
    }

    // The grid: on each axis the ends' coordinates and the boxes' faces.
    std::array<std::vector<double>, 3> grid;
    for (int k = 0; k < 3; ++k) {
        std::vector<double>& c = grid[k];
        c = {from[k], to[k]};
        for (const RouteBox& box : boxes) {
            c.push_back(box.lo[k]);
            c.push_back(box.hi[k]);
        }
        std::sort(c.begin(), c.end());
        std::vector<double> kept;
        for (double v : c) {
            if (kept.empty() || v - kept.back() > eps) {
                kept.push_back(v);
            }
        }
        c = std::move(kept);
    }
    const auto indexOf = [&](int k, double v) {
        const auto at = std::lower_bound(grid[k].begin(), grid[k].end(), v - eps);
        return static_cast<int64_t>(at - grid[k].begin());
    };
    const int64_t n[3] = {static_cast<int64_t>(grid[0].size()),
                          static_cast<int64_t>(grid[1].size()),
                          static_cast<int64_t>(grid[2].size())};

    // For each axis, the boxes a grid coordinate lies inside, and those the span after it
    // lies inside.
    Bits holding(boxes.size());
    Bits blocking(boxes.size());
    for (size_t b = 0; b < boxes.size(); ++b) {
        (Inside(from, boxes[b], eps) || Inside(to, boxes[b], eps) ? holding : blocking).Set(b);
    }
    std::array<std::vector<Bits>, 3> atPoint;
    std::array<std::vector<Bits>, 3> alongSpan;
    for (int k = 0; k < 3; ++k) {
        atPoint[k].assign(grid[k].size(), Bits(boxes.size()));
        alongSpan[k].assign(grid[k].size(), Bits(boxes.size()));
        for (size_t c = 0; c < grid[k].size(); ++c) {
            const double mid = c + 1 < grid[k].size() ? (grid[k][c] + grid[k][c + 1]) / 2 : 0;
            for (size_t b = 0; b < boxes.size(); ++b) {
                if (boxes[b].lo[k] + eps < grid[k][c] && grid[k][c] < boxes[b].hi[k] - eps) {
                    atPoint[k][c].Set(b);
                }
                if (c + 1 < grid[k].size() && boxes[b].lo[k] < mid && mid < boxes[b].hi[k]) {
                    alongSpan[k][c].Set(b);
                }
            }
        }
    }

    const auto point = [&](int64_t node) {
        const int64_t i = node / (n[1] * n[2]);
        const int64_t j = node / n[2] % n[1];
        const int64_t l = node % n[2];
        return RoutePoint{grid[0][static_cast<size_t>(i)], grid[1][static_cast<size_t>(j)],
                          grid[2][static_cast<size_t>(l)]};
    };
    const int64_t start =
        (indexOf(0, from[0]) * n[1] + indexOf(1, from[1])) * n[2] + indexOf(2, from[2]);
    const int64_t goal = (indexOf(0, to[0]) * n[1] + indexOf(1, to[1])) * n[2] + indexOf(2, to[2]);
    const auto estimate = [&](const RoutePoint& p, int axis) {
        double length = 0;
        int apart = 0;
        bool alongAxis = false;
        for (int k = 0; k < 3; ++k) {
            const double d = std::fabs(to[k] - p[k]);
            length += d;
            if (d > eps) {
                ++apart;
                alongAxis = alongAxis || k == axis;
            }
        }
        const int bends = apart == 0 ? 0 : apart - (alongAxis || axis == kNoAxis ? 1 : 0);
        return length + search.bendCost * bends;
    };

    std::unordered_map<int64_t, bool> exact; // runs (and bends) checked exactly, by state
    using Entry = std::tuple<Cost, int64_t>; // estimated cost, state
    const auto later = [](const Entry& a, const Entry& b) {
        return std::get<0>(b) < std::get<0>(a) ||
               (!(std::get<0>(a) < std::get<0>(b)) && std::get<1>(a) > std::get<1>(b));
    };
    Bits common(boxes.size());
    const auto members = [&] {
        std::vector<size_t> listed;
        for (size_t b : common.Members()) {
            listed.push_back(origin[b]);
        }
        return listed;
    };
    std::unordered_map<int64_t, StateInfo> states;
    int64_t reached = -1;
    bool crowded = false; // both searches grew past their bound
    // First the shortest way. Where that search grows past its bound (a crowded space), a
    // search that its estimate leads more greedily: it takes fewer steps, and its way is
    // at most that many times as long as the shortest.
    for (const double weight : {1.0, 3.0}) {
        states.clear();
        std::priority_queue<Entry, std::vector<Entry>, decltype(later)> open(later);
        const int64_t first = start * 4 + kNoAxis;
        states[first] = {};
        open.emplace(Cost{weight * estimate(from, kNoAxis), 0}, first);
        size_t looked = 0;
        bool cut = false;
        while (!open.empty()) {
            const int64_t state = std::get<1>(open.top());
            open.pop();
            StateInfo& info = states[state];
            if (info.closed) {
                continue;
            }
            info.closed = true;
            const int64_t node = state / 4;
            if (node == goal) {
                reached = state;
                break;
            }
            if (++looked > search.maxStates) {
                cut = true;
                break;
            }
            if (looked % 1024 == 0 && search.check) {
                search.check();
            }
            const int axis = static_cast<int>(state % 4);
            const Cost here = info.cost;
            const RoutePoint p = point(node);
            int64_t at[3] = {node / (n[1] * n[2]), node / n[2] % n[1], node % n[2]};
            for (int k = 0; k < 3; ++k) {
                for (int step = -1; step <= 1; step += 2) {
                    const int64_t next = at[k] + step;
                    if (next < 0 || next >= n[k]) {
                        continue;
                    }
                    const int64_t span = std::min(at[k], next);
                    const int k1 = (k + 1) % 3;
                    const int k2 = (k + 2) % 3;
                    int64_t to3[3] = {at[0], at[1], at[2]};
                    to3[k] = next;
                    const int64_t nextNode = (to3[0] * n[1] + to3[1]) * n[2] + to3[2];
                    const RoutePoint q = point(nextNode);
                    if (Bits::Common(alongSpan[k][static_cast<size_t>(span)],
                                     atPoint[k1][static_cast<size_t>(at[k1])],
                                     atPoint[k2][static_cast<size_t>(at[k2])], common)) {
                        if (common.Meets(blocking)) {
                            continue;
                        }
                        const int64_t run = (std::min(node, nextNode) * 3 + k) * 2;
                        auto found = exact.find(run);
                        if (found == exact.end()) {
                            if (search.check) {
                                search.check();
                            }
                            const bool touchesEnd = node == start || node == goal ||
                                                    nextNode == start || nextNode == goal;
                            found = exact.emplace(run, search.runClear(p, q, touchesEnd, members()))
                                        .first;
                        }
                        if (!found->second) {
                            continue;
                        }
                    }
                    const bool bend = axis != kNoAxis && axis != k;
                    if (bend && Bits::Common(atPoint[0][static_cast<size_t>(at[0])],
                                             atPoint[1][static_cast<size_t>(at[1])],
                                             atPoint[2][static_cast<size_t>(at[2])], common)) {
                        const int64_t turn = node * 6 + 1; // odd: not a run's key
                        auto found = exact.find(turn);
                        if (found == exact.end()) {
                            if (search.check) {
                                search.check();
                            }
                            found = exact.emplace(turn, search.bendClear(p, members())).first;
                        }
                        if (!found->second) {
                            continue;
                        }
                    }
                    const double length = std::fabs(q[k] - p[k]);
                    RoutePoint mid = p;
                    mid[k] = (p[k] + q[k]) / 2;
                    const Cost cost{here.length + length + (bend ? search.bendCost : 0),
                                    here.aside + length * SegmentDistance(mid, from, to)};
                    const int64_t nextState = nextNode * 4 + k;
                    auto [slot, fresh] = states.try_emplace(nextState);
                    if (!fresh && !(cost < slot->second.cost)) {
                        continue;
                    }
                    slot->second = {cost, state, false};
                    open.emplace(Cost{cost.length + weight * estimate(q, k), cost.aside},
                                 nextState);
                }
            }
        }
        if (!cut) {
            break; // a way, or none at all
        }
        crowded = weight > 1;
    }
    if (crowded) {
        // Last, a way round the box of all the boxes that matter, when neither end is in it.
        RouteBox hull = boxes.front();
        for (const RouteBox& box : boxes) {
            for (int k = 0; k < 3; ++k) {
                hull.lo[k] = std::min(hull.lo[k], box.lo[k]);
                hull.hi[k] = std::max(hull.hi[k], box.hi[k]);
            }
        }
        if (boxes.size() > 1 && !Inside(from, hull, eps) && !Inside(to, hull, eps)) {
            return FindRoute(from, to, {hull}, search, gaveUp);
        }
        if (gaveUp != nullptr) {
            *gaveUp = true;
        }
        return {};
    }
    if (reached < 0) {
        return {};
    }
    // The grid points of the way from the start, each with the axis of the run into it; a
    // corner is kept where that axis changes.
    std::vector<std::pair<RoutePoint, int>> way;
    for (int64_t state = reached; state >= 0; state = states[state].parent) {
        way.emplace_back(point(state / 4), static_cast<int>(state % 4));
    }
    std::reverse(way.begin(), way.end());
    std::vector<RoutePoint> corners{way.front().first};
    for (size_t i = 1; i + 1 < way.size(); ++i) {
        if (way[i + 1].second != way[i].second) {
            corners.push_back(way[i].first);
        }
    }
    corners.push_back(way.back().first);
    corners.front() = from;
    corners.back() = to;
    return Straightened(corners, boxes, origin, holding, eps, search);
}

} // namespace kqgeom::detail
