// STEP (with names and component placements, through Open CASCADE's XCAF document),
// BREP and the binary glTF view.
#include "KQGeometryFiles.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include <BRepAdaptor_Surface.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Poly_PolygonOnTriangulation.hxx>
#include <Poly_Triangulation.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <TCollection_AsciiString.hxx>
#include <TCollection_ExtendedString.hxx>
#include <TDF_ChildIterator.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Iterator.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Trsf.hxx>

#include "KQGeometryBuild.h"
#include "KQGeometryKernel.h"
#include "KQKernelModelInternal.h"
#include "KQModelFile.h"

namespace kqgeom::files {

namespace fs = std::filesystem;
using kqmodel::Entity;
using kqmodel::Kind;
using kqmodel::ModelState;
using kqmodel::detail::Fail;

namespace {

// MDTV-XCAF is Open CASCADE's format name for documents that carry shapes together with names and
// assembly structure. NewDocument fills the handle through its second argument. Save writes a STEP
// file out of such a document and ReadSolids reads one into it.
Handle(TDocStd_Document) NewDocument() {
    Handle(TDocStd_Document) document;
    XCAFApp_Application::GetApplication()->NewDocument("MDTV-XCAF", document);
    return document;
}

// An unnamed body is called after its number, so body 12 becomes "Body12". Save and WriteView both
// go through here, so the same body has the same name in a STEP file and in the view.
std::string BodyName(const Entity& body) {
    return body.name.empty() ? "Body" + std::to_string(body.number) : body.name;
}

// Standard_True makes Open CASCADE decode the bytes as UTF-8. Without it every byte would become a
// character of its own and names beyond ASCII would be garbled.
void SetName(const TDF_Label& label, const std::string& name) {
    TDataStd_Name::Set(label, TCollection_ExtendedString(name.c_str(), Standard_True));
}

// Gives an empty string for a label without a name attribute, which ReadSolids uses to fall back
// to another label. Characters outside ASCII come back as '?', so Import can later cut these names
// at a byte count without splitting a character.
std::string NameOf(const TDF_Label& label) {
    Handle(TDataStd_Name) name;
    if (label.FindAttribute(TDataStd_Name::GetID(), name)) {
        return TCollection_AsciiString(name->Get(), '?').ToCString();
    }
    return {};
}

// The 16 values are a 4x4 matrix row by row, of which the first three rows are used. The
// translation therefore sits in m[3], m[7] and m[11]: a shift of 10 along x has m[3] = 10. With
// any other number of values the component stays where its document has it, as the default gp_Trsf
// is the identity.
gp_Trsf Placement(const Entity& component) {
    gp_Trsf trsf;
    if (component.values.size() == 16) {
        const auto& m = component.values;
        trsf.SetValues(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11]);
    }
    return trsf;
}

// The temporary file beside a target, refused when it is a symbolic link.
bool TemporaryBeside(const fs::path& path, fs::path& temporary) {
    // The suffix is added to the whole name instead of replacing the extension: part.step gives
    // part.step.kqtmp, so part.step and part.stp do not share a temporary. Being in the same
    // folder also lets PutInPlace finish with a plain rename.
    temporary = path;
    temporary += ".kqtmp";
    std::error_code error;
    // symlink_status looks at the link itself, where status would follow it to its target. A
    // temporary that does not exist yet is no link and passes.
    if (fs::is_symlink(fs::symlink_status(temporary, error))) {
        return Fail("the temporary file beside %s is a symbolic link.",
                    path.filename().string().c_str());
    }
    return true;
}

// The target is touched by the rename alone, so a STEP write that fails earlier leaves an existing
// file as it was. When the rename fails, the temporary is removed so that nothing stays behind
// beside the target.
bool PutInPlace(const fs::path& temporary, const fs::path& path) {
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        fs::remove(temporary, error);
        return Fail("the file could not be put in place.");
    }
    return true;
}

// ---- the binary glTF ----

// The model is in millimetres; a glTF file is in metres.
constexpr double kMetresPerModelUnit = 0.001;

// Collects a view piece by piece: each list holds finished JSON objects, and an object's position
// in its list is the number by which others refer to it. Entries must therefore only be appended,
// never reordered or removed. Body is called once for each body, and File, which joins the lists
// and closes the buffer, comes last.
struct GlbWriter {
    std::string json;
    std::string bin;
    std::vector<std::string> accessors;
    std::vector<std::string> views;
    std::vector<std::string> meshes;
    std::vector<std::string> nodes;
    size_t triangles = 0;

    // Appends raw bytes to the one shared buffer and gives the number of the new view. Floats and
    // 32-bit indices must start at a multiple of 4 in glTF, hence the padding before the offset is
    // taken: a buffer of 13 bytes would grow to 16 and the view would start at 16.
    size_t View(const void* data, size_t bytes, int target) {
        while (bin.size() % 4 != 0) {
            bin.push_back('\0');
        }
        views.push_back("{\"buffer\":0,\"byteOffset\":" + std::to_string(bin.size()) +
                        ",\"byteLength\":" + std::to_string(bytes) +
                        ",\"target\":" + std::to_string(target) + "}");
        bin.append(static_cast<const char*>(data), bytes);
        return views.size() - 1;
    }

    // Positions (float triples) and indices of one primitive; the accessor numbers.
    std::pair<size_t, size_t> Primitive(const std::vector<float>& positions,
                                        const std::vector<uint32_t>& indices) {
        // glTF requires the bounds of a position accessor. The infinite start values are replaced
        // by the first point, so the positions must not be empty: "inf" is not valid JSON. Body
        // calls this only when it has indices, and those come with points.
        float low[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF};
        float high[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
        for (size_t i = 0; i < positions.size(); ++i) {
            low[i % 3] = std::min(low[i % 3], positions[i]);
            high[i % 3] = std::max(high[i % 3], positions[i]);
        }
        char bounds[256];
        // Nine significant digits are enough to give back a float exactly, so the bounds match the
        // stored positions and do not cut off an outermost point by rounding.
        std::snprintf(bounds, sizeof bounds, "\"min\":[%.9g,%.9g,%.9g],\"max\":[%.9g,%.9g,%.9g]",
                      low[0], low[1], low[2], high[0], high[1], high[2]);
        const size_t positionView = View(positions.data(), positions.size() * sizeof(float), 34962);
        accessors.push_back(
            "{\"bufferView\":" + std::to_string(positionView) +
            ",\"componentType\":5126,\"count\":" + std::to_string(positions.size() / 3) +
            ",\"type\":\"VEC3\"," + bounds + "}");
        const size_t position = accessors.size() - 1;
        // The indices get a view of their own with another target, since glTF keeps vertex data
        // and index data in separate views. Their count is the number of single indices: two
        // triangles give 6.
        const size_t indexView = View(indices.data(), indices.size() * sizeof(uint32_t), 34963);
        accessors.push_back("{\"bufferView\":" + std::to_string(indexView) +
                            ",\"componentType\":5125,\"count\":" + std::to_string(indices.size()) +
                            ",\"type\":\"SCALAR\"}");
        return {position, accessors.size() - 1};
    }

    // Unit normals (float triples) of the positions of a primitive; the accessor number.
    size_t Normals(const std::vector<float>& normals) {
        // There must be as many normals as positions in the primitive, in the same order, since
        // glTF pairs them by index. Body ensures this by adding one of each per mesh node. No
        // bounds are written, as glTF asks for them on positions only.
        const size_t view = View(normals.data(), normals.size() * sizeof(float), 34962);
        accessors.push_back("{\"bufferView\":" + std::to_string(view) +
                            ",\"componentType\":5126,\"count\":" +
                            std::to_string(normals.size() / 3) + ",\"type\":\"VEC3\"}");
        return accessors.size() - 1;
    }

    static std::string Escaped(const std::string& text) {
        std::string out;
        for (unsigned char c : text) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20 || c >= 0x7f) {
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04x", c);
                out += code;
            } else {
                out += static_cast<char>(c);
            }
        }
        return out;
    }

    static void Put(std::vector<float>& to, double x, double y, double z) {
        to.insert(to.end(), {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
    }

    // A point of the model in the view's metres.
    static void PutPoint(std::vector<float>& to, const gp_Pnt& p) {
        // The scaling is done in double and Put narrows the result to float afterwards, so the
        // product is rounded once. A point at x = 250 mm is stored as 0.25.
        Put(to, p.X() * kMetresPerModelUnit, p.Y() * kMetresPerModelUnit,
            p.Z() * kMetresPerModelUnit);
    }

    // The sketch frame of a face of the solid: the planar face of the body as the model made
    // it (what BeginSketch2dOnPlanarFace takes) that lies in the face's plane with the same
    // outward normal, as {"face": its index, "origin", "u", "v", "n"} in the model's
    // millimetres; "null" for a face that is none of them.
    static std::string SketchFace(const TopoDS_Face& face,
                                  const std::vector<kqmodel::Frame>& frames) {
        // WriteView passes no frames for anything that is not a body entity, so such a face skips
        // the surface work and cannot be offered for a sketch.
        if (frames.empty()) {
            return "null";
        }
        // Standard_False leaves out the face's parameter bounds, which are costlier to compute and
        // not needed to learn the surface type and its plane.
        const BRepAdaptor_Surface surface(face, Standard_False);
        if (surface.GetType() != GeomAbs_Plane) {
            return "null";
        }
        const gp_Pln plane = surface.Plane();
        // The plane's axis belongs to the surface and ignores how the face uses it. A reversed
        // face has its material on the other side, so the direction is flipped to point outward
        // before it is compared.
        gp_Dir normal = plane.Axis().Direction();
        if (face.Orientation() == TopAbs_REVERSED) {
            normal.Reverse();
        }
        const gp_Pnt on = plane.Location();
        for (size_t k = 0; k < frames.size(); ++k) {
            const kqmodel::Frame& f = frames[k];
            const gp_Vec n(f.n[0], f.n[1], f.n[2]);
            const gp_Vec apart(on, gp_Pnt(f.origin[0], f.origin[1], f.origin[2]));
            // The allowed distance grows with the distance from the origin, where coordinates
            // carry larger rounding errors: 1e-6 mm close to it, but 0.005 mm for a plane located
            // 5000 mm away.
            const double tolerance = 1e-6 * std::max(1.0, on.XYZ().Modulus());
            // For unit vectors the first test allows about 4.5e-5 radians between the normals and
            // rejects opposite ones, so the top and bottom of a plate are told apart. The second
            // measures the frame's origin along the normal only, as it may lie anywhere in the
            // plane. The first match wins, and coplanar faces with the same normal share one
            // frame.
            if (n.Dot(gp_Vec(normal)) > 1.0 - 1e-9 &&
                std::fabs(apart.Dot(gp_Vec(normal))) <= tolerance) {
                char text[512];
                // The index written is the position in the frames list, not the position of the
                // face in the solid. Seventeen significant digits give back a double exactly, so a
                // sketch set on this frame gets the model's own values.
                std::snprintf(
                    text, sizeof text,
                    "{\"face\":%zu,\"origin\":[%.17g,%.17g,%.17g],\"u\":[%.17g,%.17g,%.17g],"
                    "\"v\":[%.17g,%.17g,%.17g],\"n\":[%.17g,%.17g,%.17g]}",
                    k, f.origin[0], f.origin[1], f.origin[2], f.u[0], f.u[1], f.u[2], f.v[0],
                    f.v[1], f.v[2], f.n[0], f.n[1], f.n[2]);
                return text;
            }
        }
        return "null";
    }

    // Turns one meshed shape into a triangle primitive for its faces and a line primitive for its
    // edges. The shape must already carry its triangulation, which WriteView puts there just
    // before. Faces and edges keep their places in the lists even when they have no mesh, since a
    // viewer maps a pick back to the model by counting.
    void Body(const TopoDS_Shape& shape, const std::string& name, int64_t number,
              const std::vector<kqmodel::Frame>& frames) {
        std::vector<float> positions;
        std::vector<float> normals;
        std::vector<uint32_t> indices;
        std::vector<float> linePositions;
        std::vector<uint32_t> lineIndices;
        // The triangles of each face, in the body's face order (the order of face
        // indices), so that a viewer can tell the faces apart.
        std::vector<size_t> faceTriangles;
        std::string sketchFaces;
        // The indexed map lists a face once, even when it is reached by several paths, and counts
        // from 1. Face index 0 of the view is therefore faces(1).
        TopTools_IndexedMapOfShape faces;
        TopExp::MapShapes(shape, TopAbs_FACE, faces);
        for (int f = 1; f <= faces.Extent(); ++f) {
            const TopoDS_Face& face = TopoDS::Face(faces(f));
            // Done before the mesh test, so that sketchFaces and faceTriangles both get one entry
            // per face and stay parallel, also for a face that could not be meshed.
            sketchFaces += (f == 1 ? "" : ",") + SketchFace(face, frames);
            TopLoc_Location location;
            const Handle(Poly_Triangulation)& mesh = BRep_Tool::Triangulation(face, location);
            if (mesh.IsNull()) {
                faceTriangles.push_back(0);
                continue;
            }
            // Each face has nodes of its own, so its normals are smooth across the face and
            // its edges to other faces stay sharp.
            if (!mesh->HasNormals()) {
                // The normals are stored in the face's own triangulation. This changes the shape
                // handed in, which is why it matters that WriteView passes a copy of the cached
                // solid.
                mesh->ComputeNormals();
            }
            // Mesh nodes are kept in the face's local frame. Points and normals need the face's
            // location applied, or a moved face would be drawn at its unmoved place.
            const gp_Trsf trsf = location.Transformation();
            const bool reversed = face.Orientation() == TopAbs_REVERSED;
            // Node numbers start again at 1 in every face, while all faces of the body share one
            // position list. The base is the number of points already in it and must be taken
            // before this face's nodes are added.
            const auto base = static_cast<uint32_t>(positions.size() / 3);
            for (int i = 1; i <= mesh->NbNodes(); ++i) {
                PutPoint(positions, mesh->Node(i).Transformed(trsf));
                gp_Vec normal(mesh->Normal(i).Transformed(trsf));
                // Normalize raises an exception on a vector of no length, so such a normal is
                // replaced by the z direction first.
                if (normal.SquareMagnitude() < 1e-24) {
                    normal = gp_Vec(0, 0, 1);
                }
                normal.Normalize();
                if (reversed) {
                    normal.Reverse();
                }
                Put(normals, normal.X(), normal.Y(), normal.Z());
            }
            for (int i = 1; i <= mesh->NbTriangles(); ++i) {
                int a = 0;
                int b = 0;
                int c = 0;
                mesh->Triangle(i).Get(a, b, c);
                // Swapping two corners turns the winding round, in step with the reversed normals
                // above. With base 8 the triangle 1, 2, 3 becomes 8, 9, 10, or 8, 10, 9 on a
                // reversed face. The extra -1 turns Open CASCADE's count from 1 into glTF's count
                // from 0.
                if (reversed) {
                    std::swap(b, c);
                }
                indices.insert(indices.end(), {base + a - 1, base + b - 1, base + c - 1});
            }
            faceTriangles.push_back(static_cast<size_t>(mesh->NbTriangles()));
            triangles += static_cast<size_t>(mesh->NbTriangles());
            // The counter is a member and runs on from body to body, so the bound holds for the
            // whole view and not for each body. Testing after each face stops a large view before
            // the remaining faces are copied.
            if (triangles > GeometryLimits::kMaxViewTriangles) {
                detail::Refuse("the view would hold more than %d triangles.",
                               static_cast<int>(GeometryLimits::kMaxViewTriangles));
            }
        }
        // Each edge once, in the body's edge order (the order of edge indices), as the
        // polyline it has on the mesh of one of its faces; an edge without one (a
        // degenerate edge) as one segment of no length, so that polyline k is edge k.
        TopTools_IndexedDataMapOfShapeListOfShape edgeFaces;
        TopExp::MapShapesAndAncestors(shape, TopAbs_EDGE, TopAbs_FACE, edgeFaces);
        auto put = [&linePositions](const gp_Pnt& p) { PutPoint(linePositions, p); };
        // The order comes from detail::Edges; the map built above serves only to find a face for
        // an edge. Taking the order from the map instead would tie the edge numbers to another
        // traversal.
        for (const TopoDS_Shape& shapeEdge : detail::Edges(shape)) {
            const TopoDS_Edge& edge = TopoDS::Edge(shapeEdge);
            const auto base = static_cast<uint32_t>(linePositions.size() / 3);
            Handle(Poly_PolygonOnTriangulation) polygon;
            Handle(Poly_Triangulation) mesh;
            TopLoc_Location location;
            // FindIndex counts from 1 and gives 0 for an edge that is not in the map, so the test
            // for found > 0 must come before the list is read.
            const int found = edgeFaces.FindIndex(edge);
            if (!BRep_Tool::Degenerated(edge) && found > 0 && !edgeFaces(found).IsEmpty()) {
                const TopoDS_Face& face = TopoDS::Face(edgeFaces(found).First());
                mesh = BRep_Tool::Triangulation(face, location);
                if (!mesh.IsNull()) {
                    // The polygon holds node numbers of this very triangulation, so the lookup
                    // needs the same mesh and location the face gave. It adds no points: the edge
                    // runs exactly along the border of the drawn triangles.
                    polygon = BRep_Tool::PolygonOnTriangulation(edge, mesh, location);
                }
            }
            if (polygon.IsNull() || polygon->NbNodes() < 2) {
                TopExp_Explorer vertex(edge, TopAbs_VERTEX);
                const gp_Pnt p =
                    vertex.More() ? BRep_Tool::Pnt(TopoDS::Vertex(vertex.Current())) : gp_Pnt();
                // Two equal points make the segment of no length. They are two entries and not one
                // used twice, so this polyline is built like the others, with indices of its own.
                // An edge without a vertex gets the origin.
                put(p);
                put(p);
                lineIndices.insert(lineIndices.end(), {base, base + 1});
                continue;
            }
            const gp_Trsf trsf = location.Transformation();
            const TColStd_Array1OfInteger& nodes = polygon->Nodes();
            for (int i = nodes.Lower(); i <= nodes.Upper(); ++i) {
                put(mesh->Node(nodes(i)).Transformed(trsf));
                // The first node only starts the line; each later one closes a segment with its
                // predecessor. Four nodes at base 10 give 10-11, 11-12 and 12-13. The next edge
                // starts at 14, an index not used before, which lets a viewer see where one
                // polyline ends and the next begins.
                if (i > nodes.Lower()) {
                    const auto at = base + static_cast<uint32_t>(i - nodes.Lower());
                    lineIndices.insert(lineIndices.end(), {at - 1, at});
                }
            }
        }
        std::string primitives;
        // Primitive must run before Normals only in that both append accessors; the numbers they
        // return are what the JSON refers to. A body may have lines without triangles, or neither,
        // and then it adds no mesh and no node.
        if (!indices.empty()) {
            const auto [position, index] = Primitive(positions, indices);
            const size_t normal = Normals(normals);
            primitives += "{\"attributes\":{\"POSITION\":" + std::to_string(position) +
                          ",\"NORMAL\":" + std::to_string(normal) +
                          "},\"indices\":" + std::to_string(index) + ",\"mode\":4,\"material\":0}";
        }
        if (!lineIndices.empty()) {
            const auto [position, index] = Primitive(linePositions, lineIndices);
            primitives += std::string(primitives.empty() ? "" : ",") +
                          "{\"attributes\":{\"POSITION\":" + std::to_string(position) +
                          "},\"indices\":" + std::to_string(index) + ",\"mode\":1,\"material\":1}";
        }
        if (primitives.empty()) {
            return;
        }
        std::string counts;
        // Running sums of these counts find a face in the triangle list. With 2, 2 and 12,
        // triangles 0 to 1 belong to face 0, 2 to 3 to face 1, and 4 to 15 to face 2.
        for (size_t count : faceTriangles) {
            counts += (counts.empty() ? "" : ",") + std::to_string(count);
        }
        meshes.push_back("{\"name\":\"" + Escaped(name) + "\",\"primitives\":[" + primitives +
                         "],\"extras\":{\"faceTriangles\":[" + counts + "],\"sketchFaces\":[" +
                         sketchFaces + "]}}");
        // The body's number beside its name, which may be the user's.
        nodes.push_back("{\"name\":\"" + Escaped(name) +
                        "\",\"mesh\":" + std::to_string(meshes.size() - 1) +
                        ",\"extras\":{\"body\":" + std::to_string(number) + "}}");
    }

    static std::string Join(const std::vector<std::string>& parts) {
        std::string out;
        for (size_t i = 0; i < parts.size(); ++i) {
            out += (i == 0 ? "" : ",") + parts[i];
        }
        return out;
    }

    // Ends the writer's work: it pads the shared buffer, writes the JSON that describes it and
    // frames both as one binary file. The padding has to precede the JSON, which states the
    // buffer's length.
    std::string File(double deflection) {
        std::string nodeList;
        // Body adds a mesh and its node together, so every node is a root of the scene and they
        // are simply listed as 0, 1, 2 and so on.
        for (size_t i = 0; i < nodes.size(); ++i) {
            nodeList += (i == 0 ? "" : ",") + std::to_string(i);
        }
        while (bin.size() % 4 != 0) {
            bin.push_back('\0');
        }
        char extras[128];
        std::snprintf(extras, sizeof extras,
                      "{\"unit\":\"m\",\"modelUnit\":\"mm\",\"linearDeflection\":%.9g,"
                      "\"angularDeflection\":%.9g}",
                      deflection, kAngularDeflection);
        // The order of the two materials is fixed by Body, which refers to them by number: 0 for
        // faces and 1 for edges.
        json = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"KQWebKernelClient\"},"
               "\"scene\":0,\"scenes\":[{\"nodes\":[" +
               nodeList + "],\"extras\":" + extras + "}],\"nodes\":[" + Join(nodes) +
               "],\"materials\":[{\"name\":\"face\",\"pbrMetallicRoughness\":{\"baseColorFactor\":"
               "[0.7,0.72,0.75,1],\"metallicFactor\":0.1,\"roughnessFactor\":0.6},\"doubleSided\":"
               "true},{\"name\":\"edge\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.05,0.05,"
               "0.05,1]}}]";
        // Without a mesh there are no accessors, views or bytes either, so these four lists are
        // left out together, and the binary chunk below with them.
        if (!meshes.empty()) {
            json += ",\"meshes\":[" + Join(meshes) + "],\"accessors\":[" + Join(accessors) +
                    "],\"bufferViews\":[" + Join(views) +
                    "],\"buffers\":[{\"byteLength\":" + std::to_string(bin.size()) + "}]";
        }
        json += "}";
        // A chunk's length must be a multiple of 4. The JSON is filled up with spaces, which a
        // parser skips, while the binary part takes zero bytes.
        while (json.size() % 4 != 0) {
            json.push_back(' ');
        }
        std::string file;
        auto word = [&file](uint32_t value) {
            file.append(reinterpret_cast<const char*>(&value), sizeof value);
        };
        const bool withBin = !meshes.empty();
        word(0x46546C67); // "glTF"
        word(2);
        // The total counts the 12 bytes of file header and 8 bytes of header for each chunk. With
        // 1000 bytes of JSON and 400 of data it is 12 + 8 + 1000 + 8 + 400 = 1428. Both parts must
        // have their final padding by now.
        word(static_cast<uint32_t>(12 + 8 + json.size() + (withBin ? 8 + bin.size() : 0)));
        word(static_cast<uint32_t>(json.size()));
        word(0x4E4F534A); // "JSON"
        file += json;
        if (withBin) {
            word(static_cast<uint32_t>(bin.size()));
            word(0x004E4942); // "BIN\0"
            file += bin;
        }
        return file;
    }
};

} // namespace

// The extension is compared in lower case, so PART.STP is a STEP file. Save and Import single out
// Brep and treat every other answer as STEP, so None has to be turned away before they are called.
// The unsigned char matters because tolower is undefined for negative values.
Format FormatOf(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".step" || extension == ".stp") {
        return Format::Step;
    }
    return extension == ".brep" ? Format::Brep : Format::None;
}

// A thousandth of the size, in the model's millimetres: a diagonal of 250 allows 0.25 between mesh
// and surface. Below a diagonal of 0.1 the lower bound of 1e-4 takes over, so that tiny models do
// not ask for an ever finer mesh.
double LinearDeflection(double diagonal) {
    return std::max(1e-3 * diagonal, 1e-4);
}

bool Save(GeometryKernel& kernel, const ModelState& state, int64_t document, const fs::path& path,
          const Handle(detail::Deadline) & deadline) {
    // The components the saved documents hold, each showing the bodies of its document;
    // those bodies are written through the components only.
    std::vector<const Entity*> components;
    // Holds document numbers, not components. If document 3 has a component showing document 7,
    // the bodies owned by 7 drop out of the list below and reach the STEP file inside the
    // component's assembly; otherwise they would appear twice.
    std::set<int64_t> shown;
    for (const auto& [number, entity] : state.entities) {
        if (entity.kind == Kind::Component && !entity.refs.empty() &&
            (document == 0 || entity.owner == document)) {
            components.push_back(&entity);
            shown.insert(entity.refs[0]);
        }
    }
    std::vector<int64_t> bodies;
    for (int64_t number : GeometryKernel::VisibleBodies(state, document)) {
        if (shown.count(state.entities.at(number).owner) == 0) {
            bodies.push_back(number);
        }
    }
    // All shapes are computed before a file is touched, so a body that cannot be built ends the
    // save with nothing written. The map is ordered by number, which makes the order of the parts
    // in the file repeatable.
    std::map<int64_t, TopoDS_Shape> shapes;
    for (int64_t number : bodies) {
        shapes[number] = kernel.ShapeOf(state, number);
        if (shapes[number].IsNull()) {
            return false;
        }
    }
    fs::path temporary;
    if (!TemporaryBeside(path, temporary)) {
        return false;
    }
    if (FormatOf(path) == Format::Brep) {
        // A BREP text has no place for names or assemblies, so the bodies become the members of
        // one compound, in the order of their numbers.
        BRep_Builder builder;
        TopoDS_Compound compound;
        builder.MakeCompound(compound);
        for (const auto& [number, shape] : shapes) {
            builder.Add(compound, shape);
        }
        return kqmodel::file::WriteText(path, detail::ToBrepText(compound));
    }
    Handle(TDocStd_Document) doc = NewDocument();
    Handle(XCAFDoc_ShapeTool) tool = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
    std::map<int64_t, TDF_Label> parts;
    for (const auto& [number, shape] : shapes) {
        // Standard_False keeps a body that is a compound as a single part; otherwise Open CASCADE
        // would break it up into an assembly of its members.
        parts[number] = tool->AddShape(shape, Standard_False);
        SetName(parts[number], BodyName(state.entities.at(number)));
    }
    std::map<int64_t, TDF_Label> shownDocuments;
    for (const Entity* component : components) {
        const int64_t shown = component->refs[0];
        // One assembly serves all components that show the same document. Three components of one
        // document give a single assembly, placed three times, and its bodies are stored once.
        if (shownDocuments.count(shown) == 0) {
            TDF_Label assembly = tool->NewShape();
            const auto found = state.entities.find(shown);
            SetName(assembly, found != state.entities.end() ? found->second.name : "Document");
            for (int64_t number : GeometryKernel::VisibleBodies(state, shown)) {
                if (parts.count(number) == 0) {
                    const TopoDS_Shape shape = kernel.ShapeOf(state, number);
                    if (shape.IsNull()) {
                        return false;
                    }
                    parts[number] = tool->AddShape(shape, Standard_False);
                    SetName(parts[number], BodyName(state.entities.at(number)));
                }
                // The bodies sit in the assembly at their own coordinates. The placement belongs
                // to the component and is applied when the assembly is put under the top one.
                tool->AddComponent(assembly, parts[number], TopLoc_Location());
            }
            shownDocuments[shown] = assembly;
        }
    }
    // With no components the parts stay separate roots of the file. With some, a top assembly is
    // needed to hold the loose bodies and the placed documents side by side.
    if (!components.empty()) {
        TDF_Label top = tool->NewShape();
        const auto active = state.entities.find(document != 0 ? document : state.activeDocument);
        SetName(top, active != state.entities.end() ? active->second.name : "Model");
        for (const auto& [number, label] : parts) {
            // By now the parts also include bodies of shown documents, added in the loop above.
            // Adding those here as well would show them a second time, without their placement.
            if (std::find(bodies.begin(), bodies.end(), number) != bodies.end()) {
                tool->AddComponent(top, label, TopLoc_Location());
            }
        }
        for (const Entity* component : components) {
            const TDF_Label placed = tool->AddComponent(top, shownDocuments[component->refs[0]],
                                                        TopLoc_Location(Placement(*component)));
            SetName(placed, component->name.empty()
                                ? "Component" + std::to_string(component->number)
                                : component->name);
        }
    }
    // The assemblies were filled one component at a time, and this rebuilds their shapes from
    // those components. It has to come after the last AddComponent and before the transfer to the
    // writer.
    tool->UpdateAssemblies();
    // The translation breaks off at the bound, the writing does not: both run where they
    // can be stopped.
    const std::string name = temporary.string();
    std::string written;
    try {
        written = detail::StoppableAnswer("STEP file", deadline, [&] {
            STEPCAFControl_Writer writer;
            writer.SetNameMode(Standard_True);
            // The writing is skipped when the transfer fails or is broken off. The outcome comes
            // back as text because StoppableAnswer hands over a string, so success is spelled "1".
            const bool done = writer.Transfer(doc, STEPControl_AsIs, nullptr, deadline->Start()) &&
                              writer.Write(name.c_str()) == IFSelect_RetDone;
            return std::string(done ? "1" : "0");
        });
    } catch (const detail::Refusal&) {
        // A stopped run may leave part of a file behind. It is removed before the refusal is
        // passed on unchanged to the caller.
        std::error_code error;
        fs::remove(temporary, error);
        throw;
    }
    if (written != "1") {
        std::error_code error;
        fs::remove(temporary, error);
        return Fail("the STEP file could not be written.");
    }
    return PutInPlace(temporary, path);
}

namespace {

// The solids of a STEP file with their names (and placements, which the located shapes
// carry), or those of a BREP text without names.
std::vector<std::pair<TopoDS_Shape, std::string>> ReadSolids(const fs::path& path,
                                                             const std::string* brepText) {
    std::vector<std::pair<TopoDS_Shape, std::string>> solids;
    // A shape of several solids gives them numbered names from the second on: "Bracket", "Bracket
    // 2", "Bracket 3". The explorer adds the locations of the enclosing shapes to each solid, so
    // no transformation is needed here. Surfaces and wires outside a solid are left out.
    auto addSolids = [&solids](const TopoDS_Shape& shape, const std::string& name) {
        int index = 0;
        for (TopExp_Explorer it(shape, TopAbs_SOLID); it.More(); it.Next()) {
            solids.emplace_back(it.Current(),
                                index++ == 0 ? name : name + " " + std::to_string(index));
        }
    };
    if (brepText != nullptr) {
        addSolids(detail::FromBrepText(*brepText), {});
        return solids;
    }
    STEPCAFControl_Reader reader;
    reader.SetNameMode(Standard_True);
    const std::string name = path.string();
    if (detail::Caught([&] { return reader.ReadFile(name.c_str()); }) != IFSelect_RetDone) {
        detail::Refuse("the STEP file does not read.");
    }
    Handle(TDocStd_Document) doc = NewDocument();
    if (!detail::Caught([&] { return reader.Transfer(doc); })) {
        detail::Refuse("the STEP file's shapes do not transfer.");
    }
    Handle(XCAFDoc_ShapeTool) tool = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
    TDF_LabelSequence free;
    // Free shapes are those no assembly refers to, the roots of the file. Going through all shapes
    // instead would also bring in each part a second time, without its placement.
    tool->GetFreeShapes(free);
    for (int i = 1; i <= free.Length(); ++i) {
        const TDF_Label& label = free.Value(i);
        if (!XCAFDoc_ShapeTool::IsAssembly(label)) {
            addSolids(XCAFDoc_ShapeTool::GetShape(label), NameOf(label));
            continue;
        }
        TDF_LabelSequence parts;
        // Standard_False asks for the direct components only. A subassembly is taken as one shape,
        // and addSolids finds its solids at any depth: a subassembly "Wheel" with two solids gives
        // "Wheel" and "Wheel 2".
        XCAFDoc_ShapeTool::GetComponents(label, parts, Standard_False);
        for (int j = 1; j <= parts.Length(); ++j) {
            TDF_Label referred;
            XCAFDoc_ShapeTool::GetReferredShape(parts.Value(j), referred);
            // The name of the part is preferred to that of its occurrence, which serves only when
            // the part has none. The shape is taken from the occurrence all the same, since that
            // is the label with the placement.
            std::string partName = NameOf(referred);
            if (partName.empty()) {
                partName = NameOf(parts.Value(j));
            }
            addSolids(XCAFDoc_ShapeTool::GetShape(parts.Value(j)), partName);
        }
    }
    return solids;
}

// Solids and names as the bytes a reading worker answers: the count, each name with its
// length, then the solids as one compound in Open CASCADE's binary form; and back.
std::string SolidsAnswer(const std::vector<std::pair<TopoDS_Shape, std::string>>& solids) {
    std::string bytes;
    const auto word = [&bytes](uint32_t value) {
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    };
    BRep_Builder builder;
    TopoDS_Compound all;
    builder.MakeCompound(all);
    // SolidsOf reads these fields back in the same order, so both must change together. One solid
    // named "Lid" gives the count 1, the length 3 and three letters, 11 bytes before the shape
    // data starts.
    word(static_cast<uint32_t>(solids.size()));
    for (const auto& [shape, name] : solids) {
        word(static_cast<uint32_t>(name.size()));
        bytes += name;
        // The names are tied to the solids by order alone, so a solid must be added to the
        // compound in the same turn of the loop that writes its name.
        builder.Add(all, shape);
    }
    return bytes + detail::ShapeBinary(all);
}

std::vector<std::pair<TopoDS_Shape, std::string>> SolidsOf(const std::string& bytes) {
    size_t at = 0;
    const auto word = [&]() {
        uint32_t value = 0;
        // The position moves only after a check that enough bytes are left, so it never passes the
        // end and the unsigned subtraction cannot wrap round.
        if (bytes.size() - at < sizeof value) {
            detail::Refuse("the shape file's reader answered too little.");
        }
        std::memcpy(&value, bytes.data() + at, sizeof value);
        at += sizeof value;
        return value;
    };
    std::vector<std::string> names(word());
    for (std::string& name : names) {
        const uint32_t size = word();
        if (bytes.size() - at < size) {
            detail::Refuse("the shape file's reader answered too little.");
        }
        name = bytes.substr(at, size);
        at += size;
    }
    std::vector<std::pair<TopoDS_Shape, std::string>> solids;
    if (names.empty()) {
        return solids;
    }
    const TopoDS_Shape all = detail::ShapeFromBinary(bytes.substr(at), "shape file's solids");
    size_t index = 0;
    // The loop ends with the shorter of the two, so a solid without a name or a name without a
    // solid is not taken over.
    for (TopoDS_Iterator it(all); it.More() && index < names.size(); it.Next(), ++index) {
        solids.emplace_back(it.Value(), std::move(names[index]));
    }
    return solids;
}

} // namespace

// Returns the number of the new document, or 0 on failure. The model is left untouched until the
// file has been read and found to hold a solid.
int64_t Import(ModelState& state, const fs::path& path, const Handle(detail::Deadline) & deadline) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error || size > GeometryLimits::kMaxShapeFileBytes) {
        Fail("the shape file is unreadable or larger than %d bytes.",
             static_cast<int>(GeometryLimits::kMaxShapeFileBytes));
        return 0;
    }
    std::optional<std::string> text;
    if (FormatOf(path) == Format::Brep) {
        // A BREP text is read here and handed on, while a STEP file is opened by path in
        // ReadSolids. Whether there is a text is also what tells ReadSolids which of the two it
        // has.
        text = kqmodel::file::ReadText(path);
        if (!text) {
            return 0;
        }
    }
    // Neither reading breaks off by itself: the file is read where it can be stopped.
    const auto solids = SolidsOf(detail::StoppableAnswer("shape file's reading", deadline, [&] {
        // The solids travel as bytes because the reading runs apart from this call; SolidsAnswer
        // packs them there and SolidsOf unpacks them here.
        return SolidsAnswer(ReadSolids(path, text ? &*text : nullptr));
    }));
    if (solids.empty()) {
        Fail("the file holds no solid.");
        return 0;
    }
    Entity document;
    document.kind = Kind::Document;
    document.labels = {"mm"};
    document.name = path.stem().string().substr(0, kqmodel::Limits::kMaxTextBytes);
    const int64_t number = kqmodel::detail::AddEntity(state, std::move(document));
    if (number == 0) {
        return 0;
    }
    state.activeDocument = number;
    for (const auto& [shape, name] : solids) {
        Entity body;
        body.kind = Kind::Body;
        body.subkind = static_cast<int32_t>(kqmodel::BodyShape::Imported);
        body.owner = number;
        body.name = name.substr(0, kqmodel::Limits::kMaxTextBytes);
        // The solid is stored in the entity itself as BREP text, with its placement, so the model
        // does not need the imported file afterwards.
        body.labels = {detail::ToBrepText(shape)};
        if (kqmodel::detail::AddEntity(state, std::move(body)) == 0) {
            return 0;
        }
    }
    return number;
}

bool WriteView(GeometryKernel& kernel, const ModelState& state, std::string_view entity,
               const std::string& directory, const Handle(detail::Deadline) & deadline) {
    if (directory.empty()) {
        return Fail("the client has no directory to write its view into.");
    }
    std::vector<int64_t> shown;
    // An empty name shows the visible bodies of the whole model. A component shows those of its
    // document, without applying its placement here. An entity of another kind leaves the list
    // empty, which gives a view without meshes and not an error.
    if (entity.empty()) {
        shown = GeometryKernel::VisibleBodies(state, 0);
    } else {
        const Entity* named = kqmodel::detail::Named(state, entity, "entity to show");
        if (named == nullptr) {
            return false;
        }
        if (named->kind == Kind::Document) {
            shown = GeometryKernel::VisibleBodies(state, named->number);
        } else if (named->kind == Kind::Component && !named->refs.empty()) {
            shown = GeometryKernel::VisibleBodies(state, named->refs[0]);
        } else if (named->kind == Kind::Body || named->kind == Kind::Feature) {
            shown = {named->number};
        }
    }
    GlbWriter glb;
    Bnd_Box all;
    // The shapes are gathered first and meshed in a second loop, because the mesh tolerance
    // depends on the box around all of them.
    std::vector<std::tuple<TopoDS_Shape, std::string, int64_t, std::vector<kqmodel::Frame>>> shapes;
    for (int64_t number : shown) {
        TopoDS_Shape shape = kernel.ShapeOf(state, number);
        if (shape.IsNull()) {
            return false;
        }
        // A copy, so that the cached solids keep no mesh.
        shape = BRepBuilderAPI_Copy(shape, Standard_True, Standard_False).Shape();
        // The copy has no mesh, so the box is taken from the geometry and does not depend on an
        // earlier triangulation.
        BRepBndLib::Add(shape, all);
        const Entity& entity = state.entities.at(number);
        shapes.emplace_back(shape, BodyName(entity), number,
                            entity.kind == Kind::Body ? kqmodel::PlanarFaces(entity)
                                                      : std::vector<kqmodel::Frame>{});
    }
    // One tolerance for the whole view gives small and large bodies the same accuracy. Extents of
    // 300 by 400 by 0 give a diagonal of about 500 and a tolerance of about 0.5 mm. With nothing
    // to show, the diagonal counts as 1.
    const double diagonal = all.IsVoid() ? 1.0 : std::sqrt(all.SquareExtent());
    const double deflection = LinearDeflection(diagonal);
    // The meshing breaks off at the time bound of the call; a view cut short is refused.
    for (auto& [shape, name, number, frames] : shapes) {
        IMeshTools_Parameters parameters;
        parameters.Deflection = deflection;
        parameters.Angle = kAngularDeflection;
        // Not relative means that the deflection is a length in millimetres and is not scaled by
        // the size of each edge.
        parameters.Relative = Standard_False;
        parameters.InParallel = Standard_False;
        // The constructor does the meshing and leaves the result on the shape, where Body finds
        // it. The check must stand between the two, since a mesher that was broken off simply
        // returns.
        BRepMesh_IncrementalMesh mesh(shape, parameters, deadline->Start());
        deadline->Check();
        glb.Body(shape, name, number, frames);
    }
    // The view folder under the client's directory, made when missing.
    const auto real = fs::weakly_canonical(fs::path(directory));
    std::error_code error;
    const fs::path folder = real / "view";
    // The folder is tested before it is made or written to, as a link here would send the view
    // outside the client's directory. A folder that already exists is no error for
    // create_directory.
    if (fs::is_symlink(fs::symlink_status(folder, error))) {
        return Fail("the view folder is a symbolic link.");
    }
    fs::create_directory(folder, error);
    const auto target = kqmodel::file::Resolve(directory, ViewFileName(entity), true);
    // The file is put together only once a target has been found. The deflection is passed on so
    // that the view records the tolerance it was meshed with.
    return target && kqmodel::file::WriteText(*target, glb.File(deflection));
}

} // namespace kqgeom::files
