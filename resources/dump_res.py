#!/usr/bin/env python3
"""Prints what a compiled resource file holds: each dialog template with its
style, size, caption, font and controls (id, class, text, style, position),
and each dialog-init list (type 240) entry by entry, with a check that the
list ends exactly at the resource's end.

    x86_64-w64-mingw32-windres -I resources -i resources/palvo.rc -o palvo.res -O res
    python3 resources/dump_res.py palvo.res
"""
import struct,sys
d=open(sys.argv[1],'rb').read()
def idorname(b,o):
    if struct.unpack_from('<H',b,o)[0]==0xffff: return struct.unpack_from('<H',b,o+2)[0],o+4
    s='';
    while True:
        c=struct.unpack_from('<H',b,o)[0]; o+=2
        if c==0: break
        s+=chr(c)
    return s,o
res={}
o=0
while o<len(d):
    ds,hs=struct.unpack_from('<II',d,o)
    t,p=idorname(d,o+8); n,p=idorname(d,p)
    res[(t,n)]=d[o+hs:o+hs+ds]
    o+=hs+ds; o=(o+3)&~3
def al(o): return (o+3)&~3
def sz(b,o):
    v,o2=idorname(b,o); return v,o2
def dlg(b):
    dlgVer,sig,help,exs,style,n,x,y,cx,cy=struct.unpack_from('<HHIIIHhhhh',b,0)
    o=26
    menu,o=sz(b,o); cls,o=sz(b,o); title,o=sz(b,o)
    pt,wt,it,cs=struct.unpack_from('<HHBB',b,o); o+=6; font,o=sz(b,o)
    print('style %08x n=%d %d,%d,%d,%d title=%r font=%d %r'%(style,n,x,y,cx,cy,title,pt,font))
    ctls=[]
    for i in range(n):
        o=al(o)
        help,exs,st,x,y,cx,cy,cid=struct.unpack_from('<IIIhhhhi',b,o); o+=24
        c,o=sz(b,o); t,o=sz(b,o); ex=struct.unpack_from('<H',b,o)[0]; o+=2+ex
        ctls.append((cid,c,t,st,x,y,cx,cy))
    return ctls
def init(b):
    o=0; out=[]
    while True:
        cid=struct.unpack_from('<H',b,o)[0]
        if cid==0: break
        msg,ln=struct.unpack_from('<HI',b,o+2); txt=b[o+8:o+8+ln]; out.append((cid,hex(msg),ln,txt)); o+=8+ln
    return out,o+2,len(b)
for k in sorted(res,key=str):
    print('resource type, name',k,'size',len(res[k]))
for (t,n),b in sorted(res.items(),key=str):
    if t==5:
        print('dialog',n)
        for x in dlg(b): print('  %5d %-20s %-22r %08x %d,%d,%d,%d'%(x[0],x[1],x[2],x[3],*x[4:]))
    elif t==240:
        entries,end,size=init(b)
        print('lists of',n,'end',end,'of',size,'bytes','OK' if end==size else 'TRAILING BYTES')
        for e in entries: print('  ',*e)
