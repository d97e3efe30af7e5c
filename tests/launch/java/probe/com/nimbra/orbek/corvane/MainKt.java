package com.nimbra.orbek.corvane;

import com.sun.management.HotSpotDiagnosticMXBean;
import java.lang.management.GarbageCollectorMXBean;
import java.lang.management.ManagementFactory;
import java.util.ArrayList;
import java.util.List;

/**
 * The tests' application. STARTER_PROBE in the environment picks what it
 * does; texts are printed as UTF-16 code units in hex so that the locale's
 * encoding cannot change them on the way to the log.
 */
public final class MainKt {
    private MainKt() {}

    // Held so that the logger keeps its level and handler until the end.
    private static java.util.logging.Logger runtimeLogger;

    // Cleared by the join-main mode's hook to stop main.
    private static volatile boolean running = true;

    /**
     * Makes Runtime.exit's own logging (JDK 21 and later) visible: the
     * logger it looks up, "java.lang.Runtime", logs everything into `file`.
     */
    private static void noteRuntimeExitLogging(java.io.File file) {
        runtimeLogger = java.util.logging.Logger.getLogger("java.lang.Runtime");
        runtimeLogger.setUseParentHandlers(false);
        runtimeLogger.setLevel(java.util.logging.Level.ALL);
        runtimeLogger.addHandler(new java.util.logging.Handler() {
            @Override
            public void publish(java.util.logging.LogRecord record) {
                try {
                    java.nio.file.Files.writeString(file.toPath(), record.getMessage() + "\n",
                            java.nio.file.StandardOpenOption.CREATE, java.nio.file.StandardOpenOption.APPEND);
                } catch (java.io.IOException e) {
                    throw new java.io.UncheckedIOException(e);
                }
            }

            @Override
            public void flush() {}

            @Override
            public void close() {}
        });
    }

    /** Has another process send `name` (TERM, INT, HUP) to this one. */
    private static Process signal(String name) throws java.io.IOException {
        return new ProcessBuilder("kill", "-" + name, Long.toString(ProcessHandle.current().pid())).inheritIO().start();
    }

    private static String units(String text) {
        StringBuilder hex = new StringBuilder("[");
        for (int i = 0; i < text.length(); i++) {
            if (i > 0) hex.append(' ');
            hex.append(String.format("%04x", (int) text.charAt(i)));
        }
        return hex.append(']').toString();
    }

    public static void main(StartupParameters parameters) throws Exception {
        String mode = System.getenv().getOrDefault("STARTER_PROBE", "report");
        switch (mode) {
            case "report": {
                System.out.println("baseDirectory=" + units(parameters.baseDirectory));
                System.out.println("noShortcut=" + parameters.noShortcut);
                System.out.println("hideWindow=" + parameters.hideWindow);
                System.out.println("executablePath=" + units(parameters.executablePath));
                System.out.println("arguments=" + parameters.arguments.size());
                for (String argument : parameters.arguments) System.out.println("argument=" + units(argument));
                HotSpotDiagnosticMXBean hotspot = ManagementFactory.getPlatformMXBean(HotSpotDiagnosticMXBean.class);
                System.out.println("MaxHeapSize=" + hotspot.getVMOption("MaxHeapSize").getValue());
                System.out.println("UseSerialGC=" + hotspot.getVMOption("UseSerialGC").getValue());
                List<String> collectors = new ArrayList<>();
                for (GarbageCollectorMXBean bean : ManagementFactory.getGarbageCollectorMXBeans())
                    collectors.add(bean.getName());
                System.out.println("collectors=" + String.join(",", collectors));
                System.out.println("inputArguments=" + ManagementFactory.getRuntimeMXBean().getInputArguments());
                System.out.println("classPath=" + System.getProperty("java.class.path"));
                System.out.println("LD_LIBRARY_PATH=" + System.getenv("LD_LIBRARY_PATH"));
                System.err.println("report done");
                break;
            }
            case "throw":
                System.out.println("about to throw");
                throw new IllegalStateException("probe failure");
            case "lines":
                for (int i = 1; i <= 3000; i++) System.out.println("line " + i);
                break;
            case "exit":
                System.out.println("before exit");
                System.exit(3);
                break;
            case "child": {
                Process child = new ProcessBuilder("/bin/sh", "-c", "echo child stdout; echo child stderr >&2")
                        .inheritIO().start();
                System.out.println("child status=" + child.waitFor());
                break;
            }
            case "hold": {
                // The child keeps standard output open, writes nothing and
                // outlives main; its pid goes to the file the test names.
                Process child = new ProcessBuilder("/bin/sh", "-c", "echo $$ > \"$STARTER_PROBE_PID\"; exec sleep 60")
                        .inheritIO().start();
                while (!new java.io.File(System.getenv("STARTER_PROBE_PID")).exists()) Thread.sleep(10);
                System.out.println("child started");
                break;
            }
            case "shutdown": {
                // What an application leaves for the runtime's shutdown: a
                // hook that writes a file and a line, a file to delete on
                // exit, and a non-daemon thread that is still asleep; and
                // a note of whether the end went through Runtime.exit.
                java.io.File hookFile = new java.io.File(System.getenv("STARTER_PROBE_HOOK"));
                java.io.File temporary = new java.io.File(System.getenv("STARTER_PROBE_TEMPORARY"));
                noteRuntimeExitLogging(new java.io.File(System.getenv("STARTER_PROBE_EXIT_LOG")));
                Runtime.getRuntime().addShutdownHook(new Thread(() -> {
                    try {
                        java.nio.file.Files.writeString(hookFile.toPath(), "hook ran\n");
                    } catch (java.io.IOException e) {
                        throw new java.io.UncheckedIOException(e);
                    }
                    System.out.println("hook ran");
                }));
                if (!temporary.createNewFile()) throw new IllegalStateException("exists: " + temporary);
                temporary.deleteOnExit();
                Thread sleeper = new Thread(() -> {
                    try {
                        Thread.sleep(30_000);
                    } catch (InterruptedException e) {
                        Thread.currentThread().interrupt();
                    }
                });
                sleeper.setDaemon(false);
                sleeper.start();
                for (int i = 1; i <= 2000; i++) System.out.println("line " + i);
                String end = System.getenv().getOrDefault("STARTER_PROBE_END", "return");
                if (end.equals("throw")) throw new IllegalStateException("probe failure");
                if (end.equals("exit")) System.exit(3);
                break;
            }
            case "exit-race": {
                // An application thread's System.exit(7) meets the end of
                // the launch: either it is already running the hooks when
                // main returns ("exit-first"), or it is called while the
                // launcher runs them ("exit-during-hooks"). The hook holds
                // its part of the shutdown open long enough for the other
                // side to arrive.
                java.util.concurrent.CountDownLatch hookStarted = new java.util.concurrent.CountDownLatch(1);
                Runtime.getRuntime().addShutdownHook(new Thread(() -> {
                    System.out.println("hook ran");
                    hookStarted.countDown();
                    try {
                        Thread.sleep(300);
                    } catch (InterruptedException e) {
                        Thread.currentThread().interrupt();
                    }
                }));
                Thread exiter = new Thread(() -> {
                    try {
                        if (System.getenv("STARTER_PROBE_RACE").equals("exit-during-hooks")) hookStarted.await();
                    } catch (InterruptedException e) {
                        Thread.currentThread().interrupt();
                    }
                    System.exit(7);
                });
                exiter.setDaemon(true);
                exiter.start();
                if (System.getenv("STARTER_PROBE_RACE").equals("exit-first")) hookStarted.await();
                break;
            }
            case "join-main": {
                // The usual graceful end: a hook that tells main to stop
                // and waits for it to have ended. STARTER_PROBE_END says
                // what ends the run: main returning at once ("return"),
                // or, while main waits, another thread's System.exit(7)
                // ("exit") or a signal that another process sends ("TERM",
                // "INT", "HUP"); or main returning with the hook sending
                // the signal ("hook-TERM" and so on) and then taking its
                // time.
                String end = System.getenv().getOrDefault("STARTER_PROBE_END", "return");
                Thread mainThread = Thread.currentThread();
                Runtime.getRuntime().addShutdownHook(new Thread(() -> {
                    running = false;
                    try {
                        mainThread.join();
                        if (end.startsWith("hook-")) {
                            signal(end.substring(5)).waitFor();
                            Thread.sleep(300);
                        }
                    } catch (InterruptedException | java.io.IOException e) {
                        throw new IllegalStateException(e);
                    }
                    System.out.println("hook ran after main");
                }));
                if (end.equals("return") || end.startsWith("hook-")) break;
                if (end.equals("exit")) {
                    Thread exiter = new Thread(() -> System.exit(7));
                    exiter.setDaemon(true);
                    exiter.start();
                } else {
                    signal(end);
                }
                while (running) Thread.sleep(5);
                System.out.println("main stopped");
                break;
            }
            default:
                throw new IllegalArgumentException("unknown STARTER_PROBE mode " + mode);
        }
    }
}
