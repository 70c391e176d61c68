// The path member: path text work done by the program ("/" paths; nothing is looked up on the
// disk) and the base directories. Every function resolves to a string (isAbsolute to a
// boolean).
//
// Base directories, by number (resolveDirectory also takes the name), and their folders:
//    1 audio         $XDG_MUSIC_DIR
//    2 cache         $XDG_CACHE_HOME (~/.cache)
//    3 config        $XDG_CONFIG_HOME (~/.config)
//    4 data          $XDG_DATA_HOME (~/.local/share)
//    5 localData     $XDG_DATA_HOME
//    6 document      $XDG_DOCUMENTS_DIR
//    7 download      $XDG_DOWNLOAD_DIR
//    8 picture       $XDG_PICTURES_DIR
//    9 public        $XDG_PUBLICSHARE_DIR
//   10 video         $XDG_VIDEOS_DIR
//   11 resource      share/velqo beside the program's folder
//   12 temp          $TMPDIR, else a private folder of the program
//   13 appConfig     config/<identifier>
//   14 appData       data/<identifier>
//   15 appLocalData  data/<identifier>
//   16 appCache      cache/<identifier>
//   17 appLog        $XDG_STATE_HOME/<identifier>/logs
//   18 desktop       $XDG_DESKTOP_DIR, else ~/Desktop
//   19 executable    $XDG_BIN_HOME, else ~/.local/bin
//   20 font          data/fonts
//   21 home          $HOME
//   22 runtime       $XDG_RUNTIME_DIR, else a private folder of the program
//   23 template      $XDG_TEMPLATES_DIR
// A desktop folder that the system does not name rejects with a text.
(function () {
  const StringType = String;
  const arrayFrom = Array.from;

  const BaseDirectory = freeze({
    Audio: 1,
    Cache: 2,
    Config: 3,
    Data: 4,
    LocalData: 5,
    Document: 6,
    Download: 7,
    Picture: 8,
    Public: 9,
    Video: 10,
    Resource: 11,
    Temp: 12,
    AppConfig: 13,
    AppData: 14,
    AppLocalData: 15,
    AppCache: 16,
    AppLog: 17,
    Desktop: 18,
    Executable: 19,
    Font: 20,
    Home: 21,
    Runtime: 22,
    Template: 23,
  });

  function strings(list) {
    return arrayFrom(list, function (part) {
      return StringType(part);
    });
  }

  // The folder of a base directory (number or name), with `path` (relative) below it.
  function resolveDirectory(directory, path) {
    const args = { directory: directory };
    if (path !== undefined) args.path = StringType(path);
    return invoke("plugin:path|resolve_directory", args);
  }

  function folder(number) {
    return function () {
      return resolveDirectory(number);
    };
  }

  defineMember("path", {
    sep: "/",
    delimiter: ":",
    BaseDirectory: BaseDirectory,
    resolveDirectory: resolveDirectory,
    // The last component; with `ext`, that ending taken off.
    basename: function (path, ext) {
      const args = { path: StringType(path) };
      if (ext !== undefined) args.ext = StringType(ext);
      return invoke("plugin:path|basename", args);
    },
    // All but the last component ("." for none).
    dirname: function (path) {
      return invoke("plugin:path|dirname", { path: StringType(path) });
    },
    // The file name's extension, without the dot ("" for none).
    extname: function (path) {
      return invoke("plugin:path|extname", { path: StringType(path) });
    },
    isAbsolute: function (path) {
      return invoke("plugin:path|is_absolute", { path: StringType(path) });
    },
    // The parts joined with "/" and normalised.
    join: function () {
      return invoke("plugin:path|join", { paths: strings(arguments) });
    },
    // "." and empty components dropped, ".." taken back, no trailing "/".
    normalize: function (path) {
      return invoke("plugin:path|normalize", { path: StringType(path) });
    },
    // An absolute path: from the last absolute part on, else from the working folder.
    resolve: function () {
      return invoke("plugin:path|resolve", { paths: strings(arguments) });
    },
    audioDir: folder(BaseDirectory.Audio),
    cacheDir: folder(BaseDirectory.Cache),
    configDir: folder(BaseDirectory.Config),
    dataDir: folder(BaseDirectory.Data),
    localDataDir: folder(BaseDirectory.LocalData),
    documentDir: folder(BaseDirectory.Document),
    downloadDir: folder(BaseDirectory.Download),
    pictureDir: folder(BaseDirectory.Picture),
    publicDir: folder(BaseDirectory.Public),
    videoDir: folder(BaseDirectory.Video),
    resourceDir: folder(BaseDirectory.Resource),
    tempDir: folder(BaseDirectory.Temp),
    appConfigDir: folder(BaseDirectory.AppConfig),
    appDataDir: folder(BaseDirectory.AppData),
    appLocalDataDir: folder(BaseDirectory.AppLocalData),
    appCacheDir: folder(BaseDirectory.AppCache),
    appLogDir: folder(BaseDirectory.AppLog),
    desktopDir: folder(BaseDirectory.Desktop),
    executableDir: folder(BaseDirectory.Executable),
    fontDir: folder(BaseDirectory.Font),
    homeDir: folder(BaseDirectory.Home),
    runtimeDir: folder(BaseDirectory.Runtime),
    templateDir: folder(BaseDirectory.Template),
  });
})();
