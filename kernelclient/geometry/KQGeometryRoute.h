// The way of a route's pipe round the entities it keeps clear of: a search over the grid
// that the faces of the obstacles' boxes (already enlarged by the pipe's radius and its
// clearance) span, with runs parallel to the axes. Plain numbers only, no shapes: the
// builder of the pipe supplies the boxes and the exact checks.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

namespace kqgeom::detail {

using RoutePoint = std::array<double, 3>;

struct RouteBox {
    RoutePoint lo;
    RoutePoint hi;
};

struct RouteSearch {
    // What a bend costs, as a length of pipe.
    double bendCost = 0;
    // A box that holds an end of the way cannot simply be kept out of: inside such boxes
    // (their indices given) a run from `a` to `b` and a bend at a point are taken only
    // where these allow. A run touches an end of the way when `touchesEnd`.
    std::function<bool(const RoutePoint& a, const RoutePoint& b, bool touchesEnd,
                       const std::vector<size_t>& boxes)>
        runClear;
    std::function<bool(const RoutePoint& at, const std::vector<size_t>& boxes)> bendClear;
    // Called every so many steps of the search; throws to give it up.
    std::function<void()> check;
    // The most states the search looks at for the shortest way; past them it looks, as
    // many again, for a short one, and then gives up.
    size_t maxStates = 500000;
};

// The corners of a way from `from` to `to` (both included, no two runs in a row along one
// axis) that enters no box but where the search's checks allow: of the shortest (bends
// counted at their cost) the one that keeps nearest the straight line, the same for the
// same input; in a crowded space, where the search for the shortest grows past its bound,
// a short one, and past a second bound a way round the box of all the boxes that matter.
// Empty when there is none, or when the search gave up (`gaveUp` set). Boxes
// that neither meet the segment from `from` to `to` nor, through other boxes, a box that
// does are left out: a way round the rest runs on the faces of those that matter.
std::vector<RoutePoint> FindRoute(const RoutePoint& from, const RoutePoint& to,
                                  const std::vector<RouteBox>& boxes, const RouteSearch& search,
                                  bool* gaveUp = nullptr);

} // namespace kqgeom::detail
