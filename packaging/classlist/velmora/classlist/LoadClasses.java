package velmora.classlist;

import java.io.IOException;
import java.net.URL;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * LoadClasses CLASS_LIST: loads, without initialising them, the classes of
 * the list that the class path holds (those in the application's jar),
 * through the application class loader, as a launch would. The runtime's
 * own classes are left to its own archive.
 *
 * <p>A class list line is a binary name with slashes, optionally followed by
 * attributes after a blank; lines starting with '#' or '@' are comments and
 * the runtime's own directives. A class that no longer loads (the jar
 * changed since the list was recorded) is skipped.
 *
 * <p>Exit status 0 when at least one class was loaded, 1 when none was (the
 * list names nothing of this class path), 2 when the list cannot be read.
 */
public final class LoadClasses {
    private LoadClasses() {}

    public static void main(String[] args) {
        if (args.length != 1) {
            System.err.println("usage: LoadClasses CLASS_LIST");
            System.exit(2);
        }
        java.util.List<String> lines;
        try {
            lines = Files.readAllLines(Path.of(args[0]));
        } catch (IOException e) {
            System.err.println("cannot read the class list " + args[0] + ": " + e);
            System.exit(2);
            return;
        }
        ClassLoader loader = ClassLoader.getSystemClassLoader();
        int loaded = 0;
        int skipped = 0;
        for (String line : lines) {
            if (line.isEmpty() || line.startsWith("#") || line.startsWith("@")) {
                continue;
            }
            int blank = line.indexOf(' ');
            String path = blank < 0 ? line : line.substring(0, blank);
            URL where = loader.getResource(path + ".class");
            // The class path's classes come from the jar; the runtime's from
            // its module image (jrt:).
            if (where == null || !"jar".equals(where.getProtocol())) {
                continue;
            }
            try {
                Class.forName(path.replace('/', '.'), false, loader);
                ++loaded;
            } catch (ClassNotFoundException | LinkageError e) {
                ++skipped;
            }
        }
        System.out.println(loaded + " classes of the class path loaded, " + skipped + " skipped");
        System.exit(loaded > 0 ? 0 : 1);
    }
}
