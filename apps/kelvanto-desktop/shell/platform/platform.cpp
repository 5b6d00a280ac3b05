// The platform library's anchor; each interface lives in its own file under linux/.
