# Archives for the data-package reader's peer tests, made by Info-ZIP zip and
# Python's zipfile in the folder given: python3 zip_fixtures.py <folder>.
# Each listing <archive>.list holds per entry: the stored name in hex, the
# compressed and uncompressed sizes, the CRC-32 and the flag bits.
import os, sys, zipfile, subprocess, shutil, random
root = sys.argv[1]
os.chdir(root)
t = 'tree'
os.makedirs(t + '/sub/dir', exist_ok=True)
os.makedirs(t + '/emptydir', exist_ok=True)
open(t + '/a.txt', 'wb').write(b'alpha\n' * 50)
rnd = random.Random(7)
open(t + '/big.bin', 'wb').write(bytes(rnd.choice(b'abcdefgh ') for _ in range(300000)))
open(t + '/noise.bin', 'wb').write(bytes(rnd.randrange(256) for _ in range(40000)))
open(t + '/empty.txt', 'wb').close()
open(t + '/sub/dir/n.txt', 'wb').write(b'nested')
os.chmod(t + '/sub/dir/n.txt', 0o444)
os.utime(t + '/a.txt', (1600000000, 1500000000))
st = os.stat(t + '/a.txt')
open('times.txt', 'w').write('%d %d\n' % (int(st.st_mtime), int(st.st_atime)))
def zip_(*args, **kw):
    # zip reads the file, which may move its access time: put both back first.
    os.utime(t + '/a.txt', (1600000000, 1500000000))
    return subprocess.run(['zip', '-q'] + list(args), check=True, **kw)
zip_('-r', 'info.zip', t)
zip_('-r', '-0', 'info0.zip', t)
# Written to a pipe, zip cannot seek back: every entry gets a data descriptor.
p = zip_('-r', '-', t, stdout=subprocess.PIPE)
open('stream.zip', 'wb').write(p.stdout)
open('stub.bin', 'wb').write(b'MZ' + bytes(range(256)) * 16)
with open('sfx_raw.zip', 'wb') as out:
    out.write(open('stub.bin', 'rb').read() + open('info.zip', 'rb').read())
shutil.copyfile('sfx_raw.zip', 'sfx_adj.zip')
zip_('-A', 'sfx_adj.zip')  # offsets corrected for the stub
zip_('-fz', 'z64.zip', t + '/a.txt')
zip_('-e', '-P', 'secret', 'enc.zip', t + '/a.txt', t + '/sub/dir/n.txt')
zip_('-0', '-e', '-P', 'secret', 'enc0.zip', t + '/a.txt')

# Python's zipfile, with GBK names stored as GBK bytes (no UTF-8 flag).
zipfile.ZipInfo._encodeFilenameFlags = lambda self: (self.filename.encode('gbk'), self.flag_bits)
with zipfile.ZipFile('py.zip', 'w') as z:
    i = zipfile.ZipInfo('folder/'); i.external_attr = (0o40755 << 16) | 0x10
    z.writestr(i, b'')
    i = zipfile.ZipInfo('folder/stored.txt', (2021, 3, 4, 5, 6, 8)); i.compress_type = zipfile.ZIP_STORED
    z.writestr(i, b'stored bytes\n' * 7)
    i = zipfile.ZipInfo('deflated.txt', (2022, 12, 31, 23, 59, 58)); i.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(i, b'deflate me ' * 4000)
    i = zipfile.ZipInfo('数据/文件.txt'); i.compress_type = zipfile.ZIP_DEFLATED
    i.external_attr = 0x20
    z.writestr(i, '中文内容'.encode('gbk') * 100)
    i = zipfile.ZipInfo('readonly.txt'); i.external_attr = 0o100444 << 16
    z.writestr(i, b'ro')
for n in (65513, 65514):
    with zipfile.ZipFile('c%d.zip' % n, 'w') as z:
        z.writestr('x.txt', b'x')
        z.comment = b'c' * n
with zipfile.ZipFile('empty.zip', 'w'):
    pass
data = bytearray(open('py.zip', 'rb').read())
with zipfile.ZipFile('py.zip') as z:
    info = z.getinfo('deflated.txt')
    at = info.header_offset + 30 + len(info.filename.encode()) + int.from_bytes(data[info.header_offset+28:info.header_offset+30], 'little')
    data[at + info.compress_size // 2] ^= 0x10
open('flipped.zip', 'wb').write(data)
whole = open('info.zip', 'rb').read()
open('trunc_end.zip', 'wb').write(whole[:-10])

# Listings: raw name, compressed and uncompressed size, CRC-32, flag bits.
for name in ('info.zip', 'info0.zip', 'stream.zip', 'sfx_raw.zip', 'sfx_adj.zip', 'py.zip'):
    with zipfile.ZipFile(name) as z, open(name + '.list', 'w') as out:
        for i in z.infolist():
            raw = i.orig_filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')
            out.write('%s %d %d %d %d\n' % (raw.hex(), i.compress_size, i.file_size, i.CRC, i.flag_bits))
