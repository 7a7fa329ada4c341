// Documents and components: undo and redo, files, new documents, components, the length
// unit, deleting entities, the 3D view data and the components' data.
#include "KQWebKernelServer/KQWebKernelServer.h"
#include "KQWebKernelServer/classes/KQDataProcessorDocument.h"
#include "platform/zPCommonBase.h"
#include "web/KQWebExport.h"

#include <cstring>
#include <string>

namespace {

static_assert(sizeof(KQWebWideChar) == sizeof(KQWChar) &&
                  sizeof(KQWebWideChar) * KQWEB_DOCUMENT_NAME_UNITS == 256,
              "the document name buffer holds 128 units of 16 bits");

// The caller's buffer may be of another 16-bit type (wchar_t on Windows), so the name is
// made in a buffer of the library's own type and copied over as bytes: all 256 of them.
void CopyDocumentName(KQWebWideChar* documentName, const KQWChar* name) {
    KQWChar units[KQWEB_DOCUMENT_NAME_UNITS];
    kqweb::CopyWideText(units, name);
    std::memcpy(documentName, units, sizeof units);
}

} // namespace

extern "C" {

KQ_EXPORT bool KQ_CALL KQWeb_UndoRedo(int32_t userId, int32_t channel, int32_t firstInt,
                                      int32_t* twoValues, const char* firstText) {
    return KQ_WEB_CALL(UndoRedo, userId, channel, true, kqweb::FillIntText(firstInt, firstText),
                       [&](const auto& result, const kqweb::CallContext&) {
                           if (twoValues != nullptr) {
                               twoValues[0] = result.firstValue;
                               twoValues[1] = result.secondValue;
                           }
                           return result.flag;
                       });
}

KQ_EXPORT int32_t KQ_CALL KQWeb_OpenFile(int32_t userId, int32_t channel, const char* firstText,
                                         const char* secondText, const char* thirdText) {
    return KQ_WEB_CALL(OpenFile, userId, channel, true,
                       KQ_WEB_FILL(firstText, secondText, thirdText), kqweb::TakeCount);
}

KQ_EXPORT bool KQ_CALL KQWeb_SaveFile(int32_t userId, int32_t channel, const char* firstText) {
    return KQ_WEB_CALL(SaveFile, userId, channel, true, kqweb::FillText(firstText),
                       kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_SaveFileWithModel(int32_t userId, int32_t channel,
                                               const char* firstText, int32_t firstInt) {
    return KQ_WEB_CALL(
        SaveFileWithModel, userId, channel, true,
        [&](auto& request) {
            request.text = firstText;
            request.value = firstInt;
        },
        kqweb::TakeFlag);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_MakeNewDocument(int32_t userId, int32_t channel, int32_t firstInt,
                                                KQWebWideChar* documentName,
                                                const char* firstText) {
    return KQ_WEB_CALL(MakeNewDocument, userId, channel, documentName != nullptr,
                       kqweb::FillIntText(firstInt, firstText),
                       [&](const auto& result, const kqweb::CallContext&) {
                           CopyDocumentName(documentName, result.documentName);
                           if (result.documentName != nullptr) {
                               const std::u16string name(result.documentName);
                               KQLogLine("\t\toutDocName-%s",
                                         zPStringConverter::WString2String(name).c_str());
                           }
                           return result.value;
                       });
}

KQ_EXPORT int64_t KQ_CALL KQWeb_InsertComponent(int32_t userId, int32_t channel,
                                                const char* firstText, const char* secondText,
                                                const double* matrix, const char* lastText) {
    return KQ_WEB_CALL(InsertComponent, userId, channel, matrix != nullptr,
                       KQ_WEB_FILL(firstText, secondText, matrix, lastText), kqweb::TakeValue);
}

KQ_EXPORT int64_t KQ_CALL KQWeb_InsertComponent2(int32_t userId, int32_t channel,
                                                 const char* firstText, const char* secondText,
                                                 const char* thirdText, const char* lastText) {
    return KQ_WEB_CALL(InsertComponent2, userId, channel, true,
                       KQ_WEB_FILL(firstText, secondText, thirdText, lastText), kqweb::TakeValue);
}

KQ_EXPORT bool KQ_CALL KQWeb_TransformComponent(int32_t userId, int32_t channel, int32_t count,
                                                const char** texts, const double* matrix,
                                                bool flag) {
    return KQ_WEB_CALL(TransformComponent, userId, channel,
                       kqweb::CountGiven(count, texts) && matrix != nullptr,
                       KQ_WEB_FILL(count, texts, matrix, flag), kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_TransformComponent2(int32_t userId, int32_t channel, int32_t count,
                                                 const char** texts, const char* firstText,
                                                 bool flag) {
    return KQ_WEB_CALL(
        TransformComponent2, userId, channel, kqweb::CountGiven(count, texts),
        [&](auto& request) {
            request.count = count;
            request.texts = texts;
            request.text = firstText;
            request.flag = flag;
        },
        kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_DeleteComponent(int32_t userId, int32_t channel, int32_t count,
                                             const char** texts, const char* firstText) {
    return KQ_WEB_CALL(DeleteComponent, userId, channel, kqweb::CountGiven(count, texts),
                       kqweb::FillListText(count, texts, firstText), kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_SetDocumentLengthUnit(int32_t userId, int32_t channel,
                                                   const char* firstText) {
    return KQ_WEB_CALL(SetDocumentLengthUnit, userId, channel, true, kqweb::FillText(firstText),
                       kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_DeleteEntites(int32_t userId, int32_t channel, int32_t count,
                                           const char** texts, const char* firstText) {
    return KQ_WEB_CALL(DeleteEntites, userId, channel, kqweb::CountGiven(count, texts),
                       kqweb::FillListText(count, texts, firstText), kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_Update3DViewData(int32_t userId, int32_t channel,
                                              const char* firstText) {
    return KQ_WEB_CALL(Update3DViewData, userId, channel, true, kqweb::FillText(firstText),
                       kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_GetComponentsDataSize(int32_t userId, int32_t channel, int32_t* size) {
    return KQ_WEB_CALL(
        GetComponentsDataSize, userId, channel, true, [](auto&) {},
        [&](const auto& result, const kqweb::CallContext&) {
            kqweb::SetOutput(size, result.size);
            KQLogLine("\t\tComponentsDataSize-%" PRId64, static_cast<int64_t>(result.size));
            return result.flag;
        });
}

KQ_EXPORT bool KQ_CALL KQWeb_GetComponentsData(int32_t userId, int32_t channel, int32_t count,
                                               void* buffer) {
    return KQ_WEB_CALL(
        GetComponentsData, userId, channel, count >= 0,
        [&](auto& request) { request.value = count; }, kqweb::TakeElements(buffer, count));
}

} // extern "C"
