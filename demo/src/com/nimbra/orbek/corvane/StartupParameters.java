package com.nimbra.orbek.corvane;

import java.util.List;

/** What the launcher hands to the application, in the order of its constructor. */
public final class StartupParameters {
    public final String baseDirectory;
    public final boolean noShortcut;
    public final boolean hideWindow;
    public final String executablePath;
    public final List<String> arguments;

    public StartupParameters(String baseDirectory, boolean noShortcut, boolean hideWindow,
                             String executablePath, String[] arguments) {
        this.baseDirectory = baseDirectory;
        this.noShortcut = noShortcut;
        this.hideWindow = hideWindow;
        this.executablePath = executablePath;
        this.arguments = List.of(arguments);
    }
}
