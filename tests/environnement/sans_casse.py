#!/usr/bin/python3
"""A case-insensitive, case-preserving FUSE file system passed through to a
backing folder, for the cases that need such a folder where the kernel cannot
mount an ext4 casefold image. Runs in the foreground until unmounted.

Names are compared once NFD-normalised and case-folded (names that are not
UTF-8 only byte for byte); listings give them as created; creating a name that
another entry already holds in another case is refused (EEXIST); a rename that
replaces an entry keeps the replaced entry's name; a rename onto its own name
in another case changes the case.

Usage: sans_casse.py BACKING_FOLDER MOUNT_POINT
"""
import errno
import os
import stat
import sys
import unicodedata

import pyfuse3
import trio


def cle(nom):
    try:
        texte = nom.decode("utf-8")
    except UnicodeDecodeError:
        return (False, nom)
    return (True, unicodedata.normalize("NFD", unicodedata.normalize("NFD", texte).casefold()))


def faire(geste, *args, **kwargs):
    """geste(*args, **kwargs), its OSError given back to the kernel as its errno."""
    try:
        return geste(*args, **kwargs)
    except OSError as e:
        raise pyfuse3.FUSEError(e.errno or errno.EIO)


class SansCasse(pyfuse3.Operations):
    enable_writeback_cache = False

    def __init__(self, racine):
        super().__init__()
        self.racine = os.fsencode(os.path.abspath(racine))
        # Kernel node id -> backing path. The same backing entry asked for in
        # another case gets a node of its own, so that the kernel, which sees
        # two different nodes, hands a case-only rename to this layer instead
        # of taking it for a rename onto itself.
        self.chemins = {pyfuse3.ROOT_INODE: self.racine}
        self.demandes = {pyfuse3.ROOT_INODE: None}  # the other case asked for, if any
        self.noeuds = {(self.racine, None): pyfuse3.ROOT_INODE}
        self.suivant = pyfuse3.ROOT_INODE + 1
        self.listages = {}

    # Nodes and names

    def chemin(self, noeud):
        try:
            return self.chemins[noeud]
        except KeyError:
            raise pyfuse3.FUSEError(errno.ESTALE)

    def noeud(self, chemin, demande=None):
        cle_noeud = (chemin, demande)
        n = self.noeuds.get(cle_noeud)
        if n is None:
            n = self.suivant
            self.suivant += 1
            self.noeuds[cle_noeud] = n
            self.chemins[n] = chemin
            self.demandes[n] = demande
        return n

    def trouver(self, dossier, nom):
        """The entry of `dossier` that `nom` names: its own name, or None."""
        noms = faire(os.listdir, dossier)
        if nom in noms:
            return nom
        c = cle(nom)
        for n in noms:
            if cle(n) == c:
                return n
        return None

    def libre(self, dossier, nom):
        if self.trouver(dossier, nom) is not None:
            raise pyfuse3.FUSEError(errno.EEXIST)
        return os.path.join(dossier, nom)

    def attributs(self, chemin, demande=None):
        st = faire(os.lstat, chemin)
        a = pyfuse3.EntryAttributes()
        for champ in ("st_mode", "st_nlink", "st_uid", "st_gid", "st_rdev", "st_size",
                      "st_atime_ns", "st_mtime_ns", "st_ctime_ns", "st_blocks"):
            setattr(a, champ, getattr(st, champ))
        a.st_blksize = 4096
        a.st_ino = self.noeud(chemin, demande)
        a.generation = 0
        a.entry_timeout = 0
        a.attr_timeout = 0
        return a

    def oublier(self, chemin):
        for cle_noeud in [k for k in self.noeuds if k[0] == chemin]:
            n = self.noeuds.pop(cle_noeud)
            del self.chemins[n], self.demandes[n]

    def deplacer_chemins(self, ancien, nouveau):
        for n, c in self.chemins.items():
            if c == ancien or c.startswith(ancien + b"/"):
                self.chemins[n] = nouveau + c[len(ancien):]
        self.noeuds = {(c, self.demandes[n]): n for n, c in self.chemins.items()}

    # Lookups and attributes

    async def lookup(self, parent, nom, ctx=None):
        dossier = self.chemin(parent)
        trouve = self.trouver(dossier, nom)
        if trouve is None:
            raise pyfuse3.FUSEError(errno.ENOENT)
        return self.attributs(os.path.join(dossier, trouve), None if trouve == nom else nom)

    async def forget(self, liste):
        pass

    async def getattr(self, noeud, ctx=None):
        return self.attributs(self.chemin(noeud), self.demandes.get(noeud))

    async def setattr(self, noeud, attr, champs, fh, ctx):
        chemin = self.chemin(noeud)
        if champs.update_size:
            if fh is not None:
                faire(os.ftruncate, fh, attr.st_size)
            else:
                faire(os.truncate, chemin, attr.st_size)
        if champs.update_mode:
            faire(os.chmod, chemin, stat.S_IMODE(attr.st_mode), follow_symlinks=False)
        if champs.update_uid or champs.update_gid:
            faire(os.chown, chemin, attr.st_uid if champs.update_uid else -1,
                  attr.st_gid if champs.update_gid else -1, follow_symlinks=False)
        if champs.update_atime or champs.update_mtime:
            st = faire(os.lstat, chemin)
            faire(os.utime, chemin, ns=(attr.st_atime_ns if champs.update_atime else st.st_atime_ns,
                                        attr.st_mtime_ns if champs.update_mtime else st.st_mtime_ns),
                  follow_symlinks=False)
        return await self.getattr(noeud)

    async def readlink(self, noeud, ctx):
        return faire(os.readlink, self.chemin(noeud))

    async def statfs(self, ctx):
        s = os.statvfs(self.racine)
        r = pyfuse3.StatvfsData()
        for champ in ("f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail",
                      "f_files", "f_ffree", "f_favail", "f_namemax"):
            setattr(r, champ, getattr(s, champ))
        return r

    # Folders

    async def opendir(self, noeud, ctx):
        chemin = self.chemin(noeud)
        noms = faire(os.listdir, chemin)
        fh = self.suivant
        self.suivant += 1
        self.listages[fh] = (chemin, noms)
        return fh

    async def readdir(self, fh, debut, jeton):
        chemin, noms = self.listages[fh]
        for i in range(debut, len(noms)):
            try:
                a = self.attributs(os.path.join(chemin, noms[i]))
            except pyfuse3.FUSEError:
                continue
            if not pyfuse3.readdir_reply(jeton, noms[i], a, i + 1):
                break

    async def releasedir(self, fh):
        self.listages.pop(fh, None)

    async def fsyncdir(self, fh, datasync):
        pass

    def creer(self, parent, nom, geste):
        chemin = self.libre(self.chemin(parent), nom)
        faire(geste, chemin)
        return self.attributs(chemin)

    async def mkdir(self, parent, nom, mode, ctx):
        return self.creer(parent, nom, lambda chemin: os.mkdir(chemin, mode))

    async def rmdir(self, parent, nom, ctx):
        self.supprimer(parent, nom, os.rmdir)

    async def unlink(self, parent, nom, ctx):
        self.supprimer(parent, nom, os.unlink)

    def supprimer(self, parent, nom, geste):
        dossier = self.chemin(parent)
        trouve = self.trouver(dossier, nom)
        if trouve is None:
            raise pyfuse3.FUSEError(errno.ENOENT)
        chemin = os.path.join(dossier, trouve)
        faire(geste, chemin)
        self.oublier(chemin)

    async def symlink(self, parent, nom, cible, ctx):
        return self.creer(parent, nom, lambda chemin: os.symlink(cible, chemin))

    async def link(self, noeud, parent, nom, ctx):
        source = self.chemin(noeud)
        return self.creer(parent, nom, lambda chemin: os.link(source, chemin, follow_symlinks=False))

    async def rename(self, parent_ancien, ancien, parent_nouveau, nouveau, drapeaux, ctx):
        if drapeaux & ~pyfuse3.RENAME_NOREPLACE:
            raise pyfuse3.FUSEError(errno.EINVAL)
        de, vers = self.chemin(parent_ancien), self.chemin(parent_nouveau)
        source = self.trouver(de, ancien)
        if source is None:
            raise pyfuse3.FUSEError(errno.ENOENT)
        cible = self.trouver(vers, nouveau)
        if cible is not None and (drapeaux & pyfuse3.RENAME_NOREPLACE):
            raise pyfuse3.FUSEError(errno.EEXIST)
        if de == vers and cible == source:
            cible = nouveau  # the same entry in another case: the case changes
        elif cible is None:
            cible = nouveau
        ancien_chemin, nouveau_chemin = os.path.join(de, source), os.path.join(vers, cible)
        faire(os.rename, ancien_chemin, nouveau_chemin)
        if nouveau_chemin != ancien_chemin:
            self.oublier(nouveau_chemin)
            self.deplacer_chemins(ancien_chemin, nouveau_chemin)

    # Files

    async def open(self, noeud, drapeaux, ctx):
        fd = faire(os.open, self.chemin(noeud), drapeaux & ~(os.O_CREAT | os.O_EXCL | os.O_NOCTTY))
        return pyfuse3.FileInfo(fh=fd)

    async def create(self, parent, nom, mode, drapeaux, ctx):
        chemin = self.libre(self.chemin(parent), nom)
        fd = faire(os.open, chemin, drapeaux | os.O_CREAT | os.O_EXCL, mode)
        return pyfuse3.FileInfo(fh=fd), self.attributs(chemin)

    async def read(self, fh, decalage, taille):
        return faire(os.pread, fh, taille, decalage)

    async def write(self, fh, decalage, donnees):
        return faire(os.pwrite, fh, donnees, decalage)

    async def flush(self, fh):
        pass

    async def fsync(self, fh, datasync):
        faire((os.fdatasync if datasync else os.fsync), fh)

    async def release(self, fh):
        os.close(fh)


def main():
    racine, point = sys.argv[1:3]
    options = set(pyfuse3.default_options)
    options.add("fsname=sans_casse")
    pyfuse3.init(SansCasse(racine), point, options)
    try:
        trio.run(pyfuse3.main)
    finally:
        pyfuse3.close(unmount=False)


if __name__ == "__main__":
    main()
