package com.nimbra.orbek.corvane.bench;

import com.nimbra.orbek.corvane.MainKt;
import com.nimbra.orbek.corvane.StartupParameters;

/**
 * What `java -cp velmora.jar` has to run to do the launcher's Java work: the
 * same StartupParameters, from the same command line, handed to the same
 * entry. The options are read as the launcher reads them; a data directory
 * is always given in the benchmark, so the home-directory default is only
 * there for completeness. The executable path is the java command's own,
 * which the runtime already knows, so this side pays nothing to find it.
 * Texts are joined with concat, not +: javac compiles + to an invokedynamic
 * whose first call bootstraps method handles, milliseconds that the
 * launcher's side never pays and that would flatter it.
 */
public final class JavaLaunch {
    private JavaLaunch() {}

    public static void main(String[] arguments) {
        String baseDirectory = null;
        boolean noShortcut = false;
        boolean hideWindow = false;
        for (int i = 0; i < arguments.length; ++i) {
            switch (arguments[i]) {
                case "--base-directory" -> baseDirectory = arguments[++i];
                case "--no-shortcut" -> noShortcut = true;
                case "--hide-window" -> hideWindow = true;
                default -> throw new IllegalArgumentException(arguments[i]);
            }
        }
        if (baseDirectory == null) {
            baseDirectory = System.getProperty("user.home").concat("/.local/velmora");
        }
        String executablePath = System.getProperty("java.home").concat("/bin/java");
        MainKt.main(new StartupParameters(baseDirectory, noShortcut, hideWindow, executablePath, arguments));
    }
}
