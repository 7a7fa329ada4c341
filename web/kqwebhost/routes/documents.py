"""The documents of a channel's owner: list, new, open, rename, copy, delete (and bring a
deleted one back), a document's history and feature tree, and bringing back an earlier
state of it."""
from fastapi import APIRouter, Depends, Request
from starlette.concurrency import run_in_threadpool

from .. import tree
from ..errors import HttpError
from . import member, services, writing_member

router = APIRouter(prefix="/api/channels/{channel}/documents")

MAX_NAME = 100


def _name(body, default=None):
    name = body.get("name", default)
    if not isinstance(name, str) or not name.strip() or len(name.strip()) > MAX_NAME or \
            not name.isprintable():
        raise HttpError(400, "a document name is 1 to %d printable characters" % MAX_NAME,
                        "name")
    return name.strip()


def _room_for_one_more(s, owner):
    s.limits.check_documents(owner)
    s.limits.check_stored(owner)


async def _document(request, channel, document, deleted=False):
    s = services(request)
    found = await s.modeling.run(s.store.document, document)
    if found is None or found["owner"] != channel or (found["deleted"] is not None) != deleted:
        raise HttpError(404, "channel %d has no %sdocument %d"
                        % (channel, "deleted " if deleted else "", document), "document")
    return found


@router.get("")
async def list_documents(channel: int, request: Request, deleted: int = 0,
                         session=Depends(member)):
    s = services(request)
    listed = await s.modeling.run(s.store.documents, channel, bool(deleted))
    return {"documents": listed, "open": await s.modeling.run(s.store.open_document, channel)}


@router.post("")
async def new_document(channel: int, request: Request, writing=Depends(writing_member)):
    s = services(request)
    name = _name(writing.body)
    await run_in_threadpool(_room_for_one_more, s, channel)
    made = await s.modeling.run(s.store.new_document, channel, name)
    return await s.modeling.open(channel, made["id"])


@router.post("/{document}/open")
async def open_document(channel: int, document: int, request: Request,
                        writing=Depends(writing_member)):
    await _document(request, channel, document)
    return await services(request).modeling.open(channel, document)


@router.post("/{document}/rename")
async def rename_document(channel: int, document: int, request: Request,
                          writing=Depends(writing_member)):
    await _document(request, channel, document)
    s = services(request)
    return await s.modeling.run(s.store.rename_document, document, _name(writing.body))


@router.post("/{document}/copy")
async def copy_document(channel: int, document: int, request: Request,
                        writing=Depends(writing_member)):
    found = await _document(request, channel, document)
    s = services(request)
    name = _name(writing.body, (found["name"] + " (copy)")[:MAX_NAME])
    await run_in_threadpool(_room_for_one_more, s, channel)
    return await s.modeling.run(s.store.copy_document, document, name)


async def _deleting(channel, document, request, writing, deleted):
    if channel != writing.session["uid"]:
        raise HttpError(403, "only the channel's owner deletes documents")
    await _document(request, channel, document, deleted=not deleted)
    return await services(request).modeling.delete(channel, document, deleted)


@router.post("/{document}/delete")
async def delete_document(channel: int, document: int, request: Request,
                          writing=Depends(writing_member)):
    return await _deleting(channel, document, request, writing, True)


@router.post("/{document}/undelete")
async def undelete_document(channel: int, document: int, request: Request,
                            writing=Depends(writing_member)):
    return await _deleting(channel, document, request, writing, False)


@router.get("/{document}/history")
async def history(channel: int, document: int, request: Request, session=Depends(member)):
    found = await _document(request, channel, document)
    s = services(request)
    return {"document": found, "changes": await s.modeling.run(s.store.history, document)}


@router.get("/{document}/tree")
async def feature_tree(channel: int, document: int, request: Request,
                       session=Depends(member)):
    found = await _document(request, channel, document)
    s = services(request)
    return dict(await s.modeling.run(_derived_tree, s.store, document), document=found)


def _derived_tree(store, document):
    """The tree of the document's history, with the model file after each opened file (the
    snapshot taken right after it)."""
    changes = store.history(document)
    model_files = {}
    for change in changes:
        if change["operation"] == "OpenFile":
            found = store.snapshot(document, upto=change["seq"])
            if found is not None and found[0] == change["seq"]:
                model_files[change["seq"]] = found[1]
    return tree.derive(changes, model_files)


@router.post("/{document}/bring-back")
async def bring_back(channel: int, document: int, request: Request,
                     writing=Depends(writing_member)):
    await _document(request, channel, document)
    change = writing.body.get("change")
    if not isinstance(change, int) or isinstance(change, bool):
        raise HttpError(400, "expected the number of the change to go back to", "change")
    return await services(request).modeling.bring_back(writing.session, channel, document,
                                                       change)
